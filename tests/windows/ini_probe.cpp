// Prints what this system's profile reader answers for a list of queries, one result a line,
// so that the POSIX reader and the Windows profile functions can be compared byte for byte.
//
//   ini_probe <folder> <queries>
//
// <folder> ends in a separator and is put in front of each file name. Each line of <queries>
// is one query, its fields separated by tabs, "\xHH" standing for any byte:
//
//   string  <file> <section> <key> <fallback> <room>
//   section <file> <section> <room>
//
// A string result is printed up to its NUL, followed by the number of bytes behind the NUL
// that were changed; a section result is the count returned and the bytes placed, with both
// final NULs (all `room` bytes when the list was cut).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "compiler/platform.h"

namespace {

constexpr char kUntouched = '\xCC';

std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
      out += static_cast<char>(std::strtoul(field.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string Escape(const char* data, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(Unescape(line.substr(start, tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string QueryString(vesk::Platform& platform, const std::string& path,
                        const std::vector<std::string>& q) {
  const auto room = static_cast<uint32_t>(std::stoul(q[5]));
  std::vector<char> out(room + 1, kUntouched);
  platform.ReadProfileString(q[2].c_str(), q[3].c_str(), q[4].c_str(), out.data(), room,
                             path.c_str());
  const size_t length = strnlen(out.data(), room);
  size_t changed = 0;
  for (size_t i = length + 1; i < out.size(); ++i) changed += out[i] != kUntouched;
  return Escape(out.data(), length) + " | " + std::to_string(changed) + " changed behind";
}

std::string QuerySection(vesk::Platform& platform, const std::string& path,
                         const std::vector<std::string>& q) {
  const auto room = static_cast<uint32_t>(std::stoul(q[3]));
  std::vector<char> out(room, kUntouched);
  const uint32_t count = platform.ReadProfileSection(q[2].c_str(), out.data(), room, path.c_str());
  const size_t shown = count + 2 < room ? count + 2 : room;
  return std::to_string(count) + " | " + Escape(out.data(), shown);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ini_probe <folder> <queries>\n");
    return 2;
  }
  std::ifstream queries(argv[2], std::ios::binary);
  if (!queries) {
    std::fprintf(stderr, "ini_probe: cannot read %s\n", argv[2]);
    return 2;
  }
  std::unique_ptr<vesk::Platform> platform = vesk::NewPlatform();
  std::string line;
  while (std::getline(queries, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string> q = Split(line);
    const std::string path = std::string(argv[1]) + q[1];
    if (q[0] == "string" && q.size() == 6) {
      std::printf("%s\n", QueryString(*platform, path, q).c_str());
    } else if (q[0] == "section" && q.size() == 4) {
      std::printf("%s\n", QuerySection(*platform, path, q).c_str());
    } else {
      std::fprintf(stderr, "ini_probe: bad query: %s\n", line.c_str());
      return 2;
    }
  }
  return 0;
}
