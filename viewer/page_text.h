// A page's text as the search index reads it: what a browser would show of the page's body
// (no tags, scripts, styles or comments; character references decoded; whitespace collapsed;
// block elements and <br> between words) and its <title>, both in UTF-8 whatever the page's
// code page.
//
// A scanner of our own reads the markup rather than a full HTML parser: it does what the index
// needs at about ten times the speed (bench/search_bench.cpp measures both), since indexing a
// large manual is mostly reading its pages.
#ifndef VESK_VIEWER_PAGE_TEXT_H_
#define VESK_VIEWER_PAGE_TEXT_H_

#include <string>
#include <string_view>

namespace vesk::viewer {

// A page's title and text, in UTF-8. The page's code page is the one it declares (a <meta>
// charset or http-equiv Content-Type): UTF-8 or Windows-1252; undeclared, UTF-8 when the bytes
// are valid UTF-8, otherwise Windows-1252.
struct PageText {
  std::string title;
  std::string text;  // words separated by single spaces
};
PageText ExtractPageText(std::string_view html);
// The same into `page`, whose strings keep their room from one page to the next.
void ExtractPageText(std::string_view html, PageText* page);

enum class PageCodePage {
  kUndeclared,  // or a code page other than these two
  kUtf8,
  kWindows1252,
};
// What the page's <meta> elements before its <body> declare.
PageCodePage DeclaredCodePage(std::string_view html);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_PAGE_TEXT_H_
