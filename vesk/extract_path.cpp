/*
 * Turns an entry's name into path segments that stay below the target folder, or gives the reason
 * for refusing it. ResolveEntryPath works on the text alone, without looking at the disk, and
 * applies the Windows checks when the rules ask for them. PathKey then folds the segments into one
 * string by which entries landing on the same file can be recognized.
 */
#include "vesk/extract_path.h"

#include <cstring>

namespace vesk::tool {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, whatever follows a dot, in any case.
bool IsDeviceName(std::string_view segment) {
  // "Aux .txt" is cut to "Aux ", then loses the space and matches "aux".
  std::string base(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = AsciiLower(c);
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A segment Windows would not take as written; empty when it is fine.
std::string WindowsProblem(std::string_view segment) {
  for (const char c : segment) {
    if (std::strchr(":<>\"|?*", c)) return std::string("'") + c + "' in a file name";
    // Without the cast, a signed char would make bytes from 0x80 up negative, and UTF-8 names
    // would be refused here.
    if (static_cast<unsigned char>(c) < 0x20) return "a control character in a file name";
  }
  // back() needs a non-empty segment; the caller skips empty ones.
  if (segment.back() == '.' || segment.back() == ' ') return "a file name ending in '.' or ' '";
  if (IsDeviceName(segment)) return "a device name";
  return "";
}

}  // namespace

bool ResolveEntryPath(std::string_view name, const PathRules& rules,
                      std::vector<std::string>* segments, std::string* why) {
  segments->clear();
  if (name.empty()) {
    *why = "empty name";
    return false;
  }
  if (name.find('\0') != std::string_view::npos) {
    *why = "NUL byte in the name";
    return false;
  }
  if (IsSeparator(name[0])) {
    *why = "absolute name";
    return false;
  }
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') {
    *why = "name starts with a drive letter";
    return false;
  }
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view segment = name.substr(at, end - at);
    at = end + 1;
    if (segment.empty() || segment == ".") continue;
    // "a/../b" gives just "b", while "a/../../b" fails at the second "..", when no segment is left
    // to drop.
    if (segment == "..") {
      if (segments->empty()) {
        *why = "name climbs out of the folder with '..'";
        return false;
      }
      segments->pop_back();
      continue;
    }
    // Comes after "." and "..", which the rule against a final dot would otherwise refuse.
    if (rules.windows) {
      if (std::string problem = WindowsProblem(segment); !problem.empty()) {
        *why = problem + " (" + std::string(segment) + ")";
        return false;
      }
    }
    segments->emplace_back(segment);
  }
  // Names such as "." or "a/.." end up here.
  if (segments->empty()) {
    *why = "name names no file";
    return false;
  }
  return true;
}

// Segments contain no separator, so the joining '/' keeps {"ab", "c"} and {"a", "bc"} apart.
std::string PathKey(const std::vector<std::string>& segments) {
  std::string key;
  for (const std::string& segment : segments) {
    if (!key.empty()) key += '/';
    for (const char c : segment) key += AsciiLower(c);
  }
  return key;
}

}  // namespace vesk::tool
