// Path operations on POSIX systems.
//
// Both '/' and '\' separate path segments, so a project written on Windows compiles unchanged;
// paths are made with '/'. A path is absolute when it begins with a separator.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/path_ops.h"

namespace vesk {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool Fits(size_t length) { return length < kMaxPath; }

bool StoreOrEmpty(char* dest, const std::string& path) {
  if (!Fits(path.size())) {
    dest[0] = 0;
    return false;
  }
  std::memcpy(dest, path.c_str(), path.size() + 1);
  return true;
}

// Buffers that keep their room from one call to the next: a FILES line is joined to the project
// folder once for every file, which would otherwise cost a handful of allocations each time.
struct PathScratch {
  std::string joined;
  std::vector<std::string_view> segments;
  std::string out;
};

// Removes dot segments lexically (no symbolic link is followed) and writes '/' separators into
// scratch.out. A dot-dot segment at the root is dropped; a trailing separator stays.
void CanonicalInto(const char* path, PathScratch& scratch) {
  const bool absolute = IsSeparator(path[0]);
  std::vector<std::string_view>& segments = scratch.segments;
  segments.clear();
  const char* at = path;
  while (*at != 0) {
    while (IsSeparator(*at)) ++at;
    const char* end = at;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    const std::string_view segment(at, static_cast<size_t>(end - at));
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end;
  }
  std::string& out = scratch.out;
  out.clear();
  if (absolute) out += '/';
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (at > path && IsSeparator(at[-1]) && !segments.empty()) out += '/';
}

std::string Canonical(const char* path) {
  PathScratch scratch;
  CanonicalInto(path, scratch);
  return std::move(scratch.out);
}

class PosixPathOps : public PathOps {
 public:
  bool GetCurrentDirectory(char* out) override {
    if (getcwd(out, kMaxPath) != nullptr) return true;
    out[0] = 0;
    return false;
  }

  bool PathIsFileSpec(const char* path) override {
    for (; *path != 0; ++path) {
      if (IsSeparator(*path)) return false;
    }
    return true;
  }

  bool PathIsRelative(const char* path) override { return !IsSeparator(path[0]); }

  bool PathCombine(char* dest, const char* dir, const char* file) override {
    if (IsSeparator(file[0])) return StoreOrEmpty(dest, Canonical(file));
    return StoreOrEmpty(dest, Canonical((std::string(dir) + '/' + file).c_str()));
  }

  bool PathAddBackslash(char* path, uint32_t size) override {
    const size_t length = std::strlen(path);
    if (length > 0 && IsSeparator(path[length - 1])) return true;
    if (length + 2 > size) return false;
    path[length] = '/';
    path[length + 1] = 0;
    return true;
  }

  bool PathCanonicalize(char* dest, const char* src) override {
    return StoreOrEmpty(dest, Canonical(src));
  }

  void PathRemoveFileSpec(char* path) override {
    char* last = nullptr;
    for (char* at = path; *at != 0; ++at) {
      if (IsSeparator(*at)) last = at;
    }
    if (last == nullptr) {
      path[0] = 0;
    } else {
      last[last == path ? 1 : 0] = 0;  // the root keeps its separator
    }
  }

  void PathAddExtension(char* path, const char* extension) override {
    const size_t length = std::strlen(path);
    const char* segment = path;
    for (const char* at = path; *at != 0; ++at) {
      if (IsSeparator(*at)) segment = at + 1;
    }
    const char* dot = std::strrchr(segment, '.');
    if (dot != nullptr && std::strchr(dot, ' ') == nullptr) return;
    if (!Fits(length + std::strlen(extension))) return;
    std::strcat(path, extension);
  }

  bool PathAppend(char* path, const char* more) override {
    thread_local PathScratch scratch;   // threads that build join paths at once
    while (IsSeparator(*more)) ++more;  // a FILES line is always under the project folder
    scratch.joined.assign(path);
    scratch.joined += '/';
    scratch.joined += more;
    CanonicalInto(scratch.joined.c_str(), scratch);
    return StoreOrEmpty(path, scratch.out);
  }

  bool PathCopy(char* dest, const char* src) override {
    const size_t length = std::strlen(src);
    if (!Fits(length)) return false;
    for (size_t i = 0; i <= length; ++i) dest[i] = src[i] == '\\' ? '/' : src[i];
    return true;
  }
};

}  // namespace

std::unique_ptr<PathOps> NewPathOps() { return std::make_unique<PosixPathOps>(); }

}  // namespace vesk
