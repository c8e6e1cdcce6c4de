// Contents (.hhc) and index (.hhk) files: the sitemap format that documentation generators
// write for help viewers. Nested <UL>/<LI> lists; each item an <OBJECT type="text/sitemap">
// with <param name="Name|Keyword|Local|See Also" value="...">. Generators write loose HTML
// (unclosed <LI>, any case, a <UL> directly inside a <UL>), so the file is read with an HTML
// parser, and whatever it says is bounded: depth, items and bytes have limits, and a Local
// that would leave the package is dropped.
#ifndef VESK_VIEWER_SITEMAP_H_
#define VESK_VIEWER_SITEMAP_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::viewer {

// What a contents or index file may make a reader hold.
inline constexpr size_t kMaxSitemapBytes = 64u << 20;
inline constexpr size_t kMaxSitemapItems = 1u << 20;
// Items nested deeper than this are kept at this depth (as children of the last item there).
inline constexpr size_t kMaxSitemapDepth = 32;

// One item of the contents tree. `local` is an entry name of the package ('/' between folders,
// resolved against the contents file's own folder), with its "#fragment" when it has one; empty
// when the item names no topic (a heading, or a Local that is absolute or climbs out).
struct ContentsNode {
  std::string name;
  std::string local;
  std::vector<ContentsNode> children;
};

// One keyword of the index, in file order; a sub-keyword follows its keyword with `depth` 1
// (and so on). A keyword may lead to several topics (`locals`, each with the topic's name in
// `names` at the same place) and to other keywords (`see_also`).
struct IndexKeyword {
  std::string keyword;
  size_t depth = 0;
  std::vector<std::string> locals;
  std::vector<std::string> names;
  std::vector<std::string> see_also;
};

// Text is returned as UTF-8: the file is read as UTF-8 when it is valid UTF-8, otherwise as
// Windows-1252 (what generators write for Western languages). `folder` is the folder of the
// file inside the package ("" at the root, otherwise ending in '/'), against which Locals are
// resolved. False, with the reason, when the file is larger than kMaxSitemapBytes; anything
// else parses to what can be read from it.
bool ParseContents(std::string_view bytes, std::string_view folder,
                   std::vector<ContentsNode>* contents, std::string* err);
bool ParseIndex(std::string_view bytes, std::string_view folder, std::vector<IndexKeyword>* index,
                std::string* err);

// `local` ("a/b.html#x", "..\\c.htm", "/d.htm", "http://...") as an entry name of the package
// resolved against `folder`, with its fragment; empty when it is absolute (a scheme, a leading
// '/' or '\', a drive) or climbs above the package's root.
std::string ResolveLocal(std::string_view local, std::string_view folder);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_SITEMAP_H_
