/*
 * Turns request targets into entry names and entry names back into URL paths. A target loses its
 * query, is checked for form and length, is decoded once, and is then searched for dot segments;
 * the first failed check decides the reason. The way back writes backslashes as '/', so a name
 * stored with them returns with slashes.
 */
#include "serve/url.h"

namespace vesk::serve {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

UrlTarget Bad(std::string reason) {
  UrlTarget target;
  target.reason = std::move(reason);
  return target;
}

// Percent-decodes `path`; false, with the reason, for a malformed escape or a NUL.
bool PercentDecode(std::string_view path, std::string* out, std::string* reason) {
  out->clear();
  out->reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both digits must lie inside the path: "a%4" ends too early and is refused, while in "%41"
      // the last digit is at i + 2 = 2, below the size 3.
      const bool whole = i + 2 < path.size();
      const int high = whole ? HexValue(path[i + 1]) : -1;
      const int low = whole ? HexValue(path[i + 2]) : -1;
      if (high < 0 || low < 0) {
        *reason = "malformed percent-escape at byte " + std::to_string(i);
        return false;
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') {
      *reason = "NUL byte in the path";
      return false;
    }
    out->push_back(c);
  }
  return true;
}

bool HasDotSegment(std::string_view name) {
  size_t start = 0;
  // Equality is allowed so that an empty last segment ends the scan normally. Whole segments are
  // compared, so "...htm" passes and "pages/.." does not.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

UrlTarget MapUrlTarget(std::string_view target) {
  // Cut before decoding, so "%3F" stays part of the name and a bad escape in the query does no
  // harm.
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path[0] != '/') return Bad("not a path from the root");
  if (path.size() > kMaxUrlPath) {
    return Bad("path longer than " + std::to_string(kMaxUrlPath) + " bytes");
  }
  if (path == "/") return UrlTarget{UrlKind::kRoot, "", ""};
  UrlTarget result;
  // The kind is still kBad here, so a failed decode returns as a refusal with its reason; the name
  // may be half filled.
  if (!PercentDecode(path.substr(1), &result.name, &result.reason)) return result;
  // "%2E%2E%2Fetc" shows its ".." only once decoded to "../etc".
  if (HasDotSegment(path.substr(1)) || HasDotSegment(result.name)) {
    return Bad("'.' or '..' segment in the path");
  }
  result.kind = UrlKind::kEntry;
  return result;
}

std::string EntryUrlPath(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = "/";
  for (const char c : name) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex;
    // unsigned, it gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/') {
      path.push_back('/');
    } else if (IsUnreserved(byte)) {
      path.push_back(c);
    } else {
      path.push_back('%');
      path.push_back(kHex[byte >> 4]);
      path.push_back(kHex[byte & 15]);
    }
  }
  return path;
}

}  // namespace vesk::serve
