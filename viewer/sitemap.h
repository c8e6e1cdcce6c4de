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

// What a contents or index file may make a reader hold. Items past kMaxSitemapItems are left
// out.
inline constexpr size_t kMaxSitemapBytes = 64u << 20;
inline constexpr size_t kMaxSitemapItems = 1u << 20;
// The contents tree has at most this many levels, and an index keyword's depth stays below it:
// items nested deeper are kept at the deepest level, after the items already there.
inline constexpr size_t kMaxSitemapDepth = 32;

// One item of the contents tree. `local` is an entry name of the package ('/' between folders,
// resolved against the contents file's own folder), with its "#fragment" when it has one; empty
// when the item names no topic (a heading, or a Local that is absolute, climbs out or names a
// folder). See ResolveLocal.
struct ContentsNode {
  std::string name;
  std::string local;
  std::vector<ContentsNode> children;
};

// One keyword of the index, in file order; a sub-keyword follows its keyword with `depth` 1
// (and so on). A keyword may lead to several topics (`locals`, each with the topic's name in
// `names` at the same place) and to other keywords (`see_also`).
//
// The keyword is the item's Keyword param (Sphinx), else its first Name (Doxygen, and
// hand-written files). Each Local that resolves is a topic, named by the Name written after the
// previous Local, if any, else by the keyword: "Name K, Name T1, Local L1, Name T2, Local L2" is
// K with topics T1 and T2. A See Also naming the keyword itself (Sphinx writes one for every
// keyword without topics) leads nowhere and is left out. Generators may write a keyword more
// than once, each with other sub-keywords (Doxygen does); each is kept as written.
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
//
// An item is an OBJECT of type "text/sitemap" (not the "text/site properties" block at the top)
// with its PARAMs; its Name and Local are the first of each. A list that comes after an item of
// the list around it, inside the item's LI or right after it, holds that item's children; a
// list that comes before its list has any item holds items of that list's level. Only the tags
// UL, LI, OBJECT and PARAM are read: what a comment holds is not, and other elements are looked
// through.
bool ParseContents(std::string_view bytes, std::string_view folder,
                   std::vector<ContentsNode>* contents, std::string* err);
bool ParseIndex(std::string_view bytes, std::string_view folder, std::vector<IndexKeyword>* index,
                std::string* err);

// `local` ("a/b.html#x", "..\\c.htm", "/d.htm", "http://...") as an entry name of the package
// resolved against `folder`, with its fragment; empty when it is absolute (a scheme, a leading
// '/' or '\', a drive) or climbs above the package's root, or when it names no file (nothing
// but a fragment, or a folder). '\' separates folders as '/' does, in the name but not in the
// fragment; a "?query" is dropped, as entries are files. Percent-escapes are kept as written,
// since the viewer puts the name in a URL; those a browser reads as dots ("%2e%2e") are dots
// here too, so that the URL cannot climb out either.
std::string ResolveLocal(std::string_view local, std::string_view folder);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_SITEMAP_H_
