// The contents and index parsers over any bytes: no crash or hang, and what they return keeps
// their word: the tree no deeper than its limit, names beside every topic, and every Local an
// entry name that stays in the package and resolves to itself.
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/sitemap.h"

namespace {

using vesk::viewer::ContentsNode;
using vesk::viewer::IndexKeyword;

// Only ASCII letters are lowered, so that %2E matches %2e. The list holds one and two dots with
// each dot either plain or escaped.
bool IsDotSegment(std::string segment) {
  for (char& c : segment) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* dots : {".", "..", "%2e", "%2e%2e", ".%2e", "%2e."}) {
    if (segment == dots) return true;
  }
  return false;
}

// An empty Local passes here; CheckIndex, which does not allow one, tests for it before calling.
void CheckLocal(const std::string& local) {
  if (local.empty()) return;
  const std::string name = local.substr(0, local.find('#'));
  if (name.empty() || name.find_first_of("\\?") != std::string::npos) std::abort();
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    // At the last segment `slash` is npos and the count becomes huge, which substr cuts to what is
    // left of the name.
    const std::string segment = name.substr(start, slash - start);
    // An empty segment means a leading, doubled or trailing slash, as in "a//b.htm".
    if (segment.empty() || IsDotSegment(segment)) std::abort();
    // A colon in the first segment would make the name read as a URL scheme or a drive, as in
    // "c:/a.htm".
    if (start == 0 && segment.find(':') != std::string::npos) std::abort();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (vesk::viewer::ResolveLocal(local, "") != local) std::abort();
}

void CheckContents(const std::vector<ContentsNode>& top) {
  struct Level {
    const std::vector<ContentsNode>* nodes;
    size_t depth;
  };
  // An explicit stack keeps the walk off the call stack. The top list has depth 1, and empty child
  // lists are pushed too, so the limit applies just to lists that hold nodes.
  std::vector<Level> todo{{&top, 1}};
  while (!todo.empty()) {
    const Level level = todo.back();
    todo.pop_back();
    if (!level.nodes->empty() && level.depth > vesk::viewer::kMaxSitemapDepth) std::abort();
    for (const ContentsNode& node : *level.nodes) {
      CheckLocal(node.local);
      todo.push_back({&node.children, level.depth + 1});
    }
  }
}

void CheckIndex(const std::vector<IndexKeyword>& index) {
  for (const IndexKeyword& keyword : index) {
    // Keyword depth starts at 0, so the limit itself is already too deep here, while a contents
    // list may sit exactly at it.
    if (keyword.depth >= vesk::viewer::kMaxSitemapDepth) std::abort();
    if (keyword.locals.size() != keyword.names.size()) std::abort();
    for (const std::string& local : keyword.locals) {
      if (local.empty()) std::abort();
      CheckLocal(local);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string err;
  std::vector<ContentsNode> contents;
  // Arbitrary bytes must still parse: a false return counts as a failure, not as a refusal.
  if (!vesk::viewer::ParseContents(bytes, "", &contents, &err)) std::abort();
  CheckContents(contents);
  std::vector<IndexKeyword> index;
  if (!vesk::viewer::ParseIndex(bytes, "doc/", &index, &err)) std::abort();
  CheckIndex(index);
  return 0;
}
