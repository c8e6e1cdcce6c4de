/*
 * Checks full-text search from the bottom up: page bytes to title and text, text to folded words,
 * words to snippets, and then whole indexes built over small packages made in memory. The lower
 * layers are table-driven, with character references compared against Gumbo as a second decoder.
 * The index tests go through BuildIndex, which opens a package, runs the build and keeps the
 * result together with the lines it reported. Tests of reuse build twice or more over one
 * temporary folder, or hand the first index to the second build, so the order of the builds is
 * part of what they test. The last tests rewrite bytes of the cache file and expect a rebuild or a
 * working index, which ties their offsets to the cache's layout.
 */
#include "viewer/search_index.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "format/byte_order.h"
#include "format/checksum.h"
#include "format/code_page.h"
#include "tests/package_reader.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"
#include "viewer/html_entities.h"
#include "viewer/search_tables.h"
#include "viewer/snippet.h"
#include "viewer/words.h"

namespace vesk::viewer {
namespace {

using test::MadeEntry;

// ---------------------------------------------------------------------------------------------
// A page's text

struct PageTextCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique there and hold just letters, digits and underscores.
  const char* name;
  // Raw page bytes, not necessarily UTF-8: several cases hold single Windows-1252 bytes such as
  // 0xE9. Being built from a literal, the string would end at a NUL byte.
  std::string html;
  std::string title;
  // Expected in UTF-8 whatever the encoding of `html`, with runs of white space reduced to one
  // space and none at either end.
  std::string text;
};

class PageTextTest : public testing::TestWithParam<PageTextCase> {};

TEST_P(PageTextTest, Extracts) {
  // The whole path is run at once: choosing the code page, dropping markup, decoding references
  // and collapsing spaces. A failing case may therefore come from any of these steps.
  const PageText page = ExtractPageText(GetParam().html);
  EXPECT_EQ(page.title, GetParam().title);
  EXPECT_EQ(page.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageTextTest,
    testing::Values(
        PageTextCase{"tags_dropped", "<p class=\"x\">Hello <b>bold</b> world</p>", "",
                     "Hello bold world"},
        PageTextCase{"inline_tags_join_a_word", "<code>push_<b>back</b></code>()", "",
                     "push_back()"},
        PageTextCase{"whitespace_collapsed", "  one \n\t two\r\n  ", "", "one two"},
        PageTextCase{"blocks_and_br_separate_words",
                     "one<br>two<div>three</div>four<li>five<td>six</td><p>seven", "",
                     "one two three four five six seven"},
        PageTextCase{"script_and_style_dropped",
                     "<style>p { content: 'x' }</style>a<script>if (a < b) s = '</p>';</script>"
                     "b<SCRIPT type=x>hidden</Script >c",
                     "", "a b c"},
        PageTextCase{"comments_dropped", "a <!-- <b>x</b> -> --> b<!-->c<!--->d", "", "a bcd"},
        PageTextCase{"doctype_and_processing_dropped",
                     "<!DOCTYPE html><?xml version=\"1.0\"?><p>x</p>", "", "x"},
        PageTextCase{"quoted_gt_stays_in_the_tag", "<a title=\"a > b\" alt='>'>link</a>", "",
                     "link"},
        PageTextCase{"unfinished_tag_dropped", "text <a href=\"x", "", "text"},
        PageTextCase{"lone_lt_is_text", "a < b <3 and 1<2", "", "a < b <3 and 1<2"},
        PageTextCase{"named_references", "&lt;vector&gt; &amp;&amp; &copy; &notin; &bogus;", "",
                     "<vector> && \xC2\xA9 \xE2\x88\x89 &bogus;"},
        PageTextCase{"legacy_names_without_semicolon", "&ampx &copy2 &notit; &lt", "",
                     "&x \xC2\xA9"
                     "2 \xC2\xACit; <"},
        PageTextCase{"numeric_references", "&#65;&#x42;&#X43; &#8212; &#150; &#0; &#x110000;", "",
                     "ABC \xE2\x80\x94 \xE2\x80\x93 \xEF\xBF\xBD \xEF\xBF\xBD"},
        PageTextCase{"no_break_spaces_are_spaces",
                     "a&nbsp;b&#160;c\xC2\xA0"
                     "d",
                     "", "a b c d"},
        PageTextCase{"title_is_not_text",
                     "<html><head><title> A &amp;\n B </title></head><body>text</body></html>",
                     "A & B", "text"},
        PageTextCase{"only_the_first_title", "<title>one</title><p>x<title>two</title>y", "one",
                     "x y"},
        PageTextCase{"textarea_shown", "<textarea>a &lt; b</textarea>", "", "a < b"},
        PageTextCase{"meta_charset_1252", "<meta charset=windows-1252><p>caf\xE9 \x93q\x94 \x80",
                     "", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC"},
        PageTextCase{"http_equiv_latin1_is_1252",
                     "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">"
                     "\x80",
                     "", "\xE2\x82\xAC"},
        PageTextCase{"declared_1252_outweighs_valid_utf8",
                     "<meta charset=\"windows-1252\">caf\xC3\xA9", "", "caf\xC3\x83\xC2\xA9"},
        PageTextCase{"declared_utf8", "<meta charset=utf-8>caf\xC3\xA9", "", "caf\xC3\xA9"},
        PageTextCase{"declared_utf8_invalid_bytes_replaced", "<meta charset=utf-8>caf\xE9!", "",
                     "caf\xEF\xBF\xBD!"},
        PageTextCase{"undeclared_valid_utf8", "<p>caf\xC3\xA9", "", "caf\xC3\xA9"},
        PageTextCase{"undeclared_invalid_utf8_is_1252", "<p>caf\xE9", "", "caf\xC3\xA9"},
        PageTextCase{"meta_in_a_comment_ignored",
                     "<!-- <meta charset=windows-1252> --><p>caf\xC3\xA9", "", "caf\xC3\xA9"},
        PageTextCase{"unknown_label_passed_over",
                     "<meta charset=klingon><meta charset=windows-1252>\xE9", "", "\xC3\xA9"},
        PageTextCase{"byte_order_mark_outweighs_meta",
                     "\xEF\xBB\xBF<meta charset=windows-1252>caf\xC3\xA9", "", "caf\xC3\xA9"}),
    [](const testing::TestParamInfo<PageTextCase>& info) { return info.param.name; });

// A plain TEST may share the name of the parameterized suite, as that one is registered as
// Cases/PageTextTest. The same meta tag counts in the head and is passed over once the body has
// begun, which leaves the page undeclared.
TEST(PageTextTest, DeclaredCodePageStopsAtTheBody) {
  EXPECT_EQ(DeclaredCodePage("<head><meta charset=cp1252></head>"), PageCodePage::kWindows1252);
  EXPECT_EQ(DeclaredCodePage("<body><meta charset=cp1252>"), PageCodePage::kUndeclared);
}

// Gumbo's text of "<p>" + `fragment`, as the reference for character references.
std::string GumboParagraphText(const std::string& fragment) {
  // Held in a variable so that it outlives the parse tree, whose nodes keep pointers into the
  // source given to gumbo_parse.
  const std::string html = "<p>" + fragment + "</p>";
  GumboOutput* output = gumbo_parse(html.c_str());
  std::string text;
  // An explicit stack in place of recursion. Gumbo supplies the html, head and body elements
  // itself, so the walk starts above the paragraph and must go down to it.
  std::vector<const GumboNode*> nodes = {output->root};
  while (!nodes.empty()) {
    const GumboNode* node = nodes.back();
    nodes.pop_back();
    // Text made up of white space alone gets a node type of its own. Without it, a reference that
    // decodes to a tab or a line feed, such as &Tab;, would seem to give nothing.
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      text += node->v.text.text;
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& children = node->v.element.children;
      // Children are pushed last to first, so that the first is popped first and the text comes
      // out in document order. Counting from length down to 1 and using i - 1 keeps the unsigned
      // index from wrapping below zero, also when there are no children.
      for (unsigned i = children.length; i > 0; --i) {
        nodes.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
      }
    }
  }
  // The tree must be freed with the options it was parsed with, and gumbo_parse uses the default
  // ones. The text has been copied into `text` by now.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return text;
}

TEST(CharacterReferenceTest, EveryNamedOneAsGumboDecodesIt) {
  size_t count;
  const NamedReference* references = NamedReferences(&count);
  // The HTML standard's table has this many names, counting forms with and without the semicolon
  // separately. The check also keeps the loop below from passing over an empty or shortened table.
  EXPECT_EQ(count, 2231u);
  for (size_t i = 0; i < count; ++i) {
    // The table's names leave out the ampersand but include the semicolon where there is one, so
    // "amp" and "amp;" are tried as two references.
    const std::string reference = "&" + std::string(references[i].name);
    std::string decoded;
    // The return value is the number of bytes consumed. Asking for the full size catches a decoder
    // that stops at a shorter name which is a prefix of this one, as `&not` is of `&notin;`.
    EXPECT_EQ(DecodeCharacterReference(reference, &decoded), reference.size()) << reference;
    EXPECT_EQ(decoded, GumboParagraphText(reference)) << reference;
  }
}

TEST(CharacterReferenceTest, NumericOnesAsGumboDecodesThem) {
  // The values sit on the edges of the rules: zero, the range 128 to 159 that HTML reads as
  // Windows-1252, the first and last surrogates, and both sides of the highest code point,
  // 0x10FFFF. The last one, 99999999999, does not fit in 32 bits, so a decoder that let its sum
  // wrap could arrive at some ordinary character.
  for (const char* reference :
       {"&#0;", "&#65;", "&#x41", "&#128;", "&#x80;", "&#129;", "&#150;", "&#159;", "&#160;",
        "&#xD800;", "&#xDFFF;", "&#xFFFD;", "&#x10FFFF;", "&#x110000;", "&#99999999999;"}) {
    // A fresh string for each reference, so that the comparison with Gumbo sees this reference's
    // output alone.
    std::string decoded;
    EXPECT_EQ(DecodeCharacterReference(reference, &decoded), std::strlen(reference));
    EXPECT_EQ(decoded, GumboParagraphText(reference)) << reference;
  }
}

TEST(CharacterReferenceTest, NotAReference) {
  std::string decoded;
  for (const char* text : {"&", "& ", "&#;", "&#x;", "&bogus;", "&;"}) {
    EXPECT_EQ(DecodeCharacterReference(text, &decoded), 0u) << text;
  }
  // One string serves all six texts, so this shows that a return of 0 leaves the output untouched
  // and the caller can copy the ampersand as plain text.
  EXPECT_EQ(decoded, "");
}

// ---------------------------------------------------------------------------------------------
// Words

struct WordsCase {
  const char* name;
  std::string query;
  // In order of first appearance, folded to lower case and without repeats: "Vector VECTOR vector"
  // gives a single word.
  std::vector<std::string> words;
};

class WordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(WordsTest, Cuts) { EXPECT_EQ(QueryWords(GetParam().query), GetParam().words); }

// The two long-word cases show that the rest of a cut word is dropped and does not start another:
// 70 x's followed by y give two words, not three. In long_word_cut_at_a_character the two-byte é
// would end at byte 65, and the expected word stops before it at byte 63, so no half character is
// kept and the z is lost with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordsTest,
    testing::Values(
        WordsCase{"identifiers_whole",
                  "push_back std::vector<int> __gnu_cxx",
                  {"push_back", "std", "vector", "int", "__gnu_cxx"}},
        WordsCase{"digits_are_letters", "x86_64 1252 3.14", {"x86_64", "1252", "3", "14"}},
        WordsCase{"ascii_folded_and_once", "Vector VECTOR vector", {"vector"}},
        WordsCase{"latin1_folded",
                  "Gr\xC3\x96\xC3\x9F"
                  "E \xC3\x89"
                  "cole na\xC3\xAFve",
                  {"gr\xC3\xB6\xC3\x9F"
                   "e",
                   "\xC3\xA9"
                   "cole",
                   "na\xC3\xAFve"}},
        WordsCase{"greek_and_cyrillic_folded",
                  "\xCE\x91\xCE\x92\xCE\x93 \xD0\x9F\xD0\xA0\xD0\x81",
                  {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xD0\xBF\xD1\x80\xD1\x91"}},
        WordsCase{"punctuation_beyond_ascii_breaks",
                  "a\xE2\x80\x94"
                  "b\xE2\x80\xA6"
                  "c\xC2\xA0"
                  "d\xC2\xAB"
                  "e\xC2\xBB",
                  {"a", "b", "c", "d", "e"}},
        WordsCase{"invalid_bytes_break",
                  "a\xFF"
                  "b\xC3",
                  {"a", "b"}},
        WordsCase{"no_words", " ,.;-- ", {}},
        WordsCase{
            "long_word_cut", std::string(70, 'x') + " y", {std::string(kMaxWordBytes, 'x'), "y"}},
        WordsCase{"long_word_cut_at_a_character",
                  std::string(63, 'x') + "\xC3\xA9"
                                         "z",
                  {std::string(63, 'x')}}),
    [](const testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

TEST(WordsTest, CutterGivesWhereEachWordIs) {
  // Offsets count bytes of the original text, with `end` just past the word. Foo lies after two
  // spaces at 2 to 5; the second word starts at 7 and ends at 11, four letters but five bytes...
  // its ä takes two.
  WordCutter cutter("  Foo, b\xC3\xA4r");
  std::string_view word;
  size_t begin, end;
  ASSERT_TRUE(cutter.Next(&word, &begin, &end));
  // The word comes folded while the offsets still point at "Foo" as written, which lets a caller
  // find a word in lower case and quote the text unchanged.
  EXPECT_EQ(word, "foo");
  EXPECT_EQ(begin, 2u);
  EXPECT_EQ(end, 5u);
  ASSERT_TRUE(cutter.Next(&word, &begin, &end));
  EXPECT_EQ(word, "b\xC3\xA4r");
  EXPECT_EQ(begin, 7u);
  EXPECT_EQ(end, 11u);
  // The offsets may be left out when just the words are wanted.
  EXPECT_FALSE(cutter.Next(&word));
}

// ---------------------------------------------------------------------------------------------
// Snippets

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one for each
  // character in valid text: four Cyrillic letters are eight bytes and count as 4.
  for (char c : text) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

// "w7" for ("w", 7): GCC 12 warns, wrongly, of "w" + std::to_string(7) (-Wrestrict).
std::string Numbered(const char* prefix, size_t number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}

// "w0 w1 w2 ..." with `word` in place of word `at`.
std::string NumberedWords(size_t count, size_t at, const std::string& word) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    // With `at` beyond the last word nothing is replaced, so NumberedWords(3, 9, "") is simply "w0
    // w1 w2".
    text += i == at ? word : Numbered("w", i);
  }
  return text;
}

struct SnippetCase {
  const char* name;
  std::string text;
  // Given in lower case, as QueryWords yields them. The text keeps its own case, so "target" has
  // to find "Target".
  std::vector<std::string> words;
  std::string expected;
};

class SnippetTest : public testing::TestWithParam<SnippetCase> {};

TEST_P(SnippetTest, Cuts) {
  EXPECT_EQ(MakeSnippet(GetParam().text, GetParam().words), GetParam().expected);
}

// The ellipsis, U+2026, in UTF-8: three bytes but one code point. It marks an end where the text
// was cut, and is absent where the snippet reaches the start or end of the text.
const std::string kEllipsis = "\xE2\x80\xA6";

// In first_occurrence_any_word the 15 words w35 to w49 take 60 characters before the match,
// "Target " takes 7 and w51 to w78 take 111, which makes 178; " w79" would go past 180. The later
// "target" at the end of the text does not win over the first. In where_the_words_are_together the
// count is 60 + 17 + 103, exactly 180, and the early "vector" loses to the place that has both
// words.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnippetTest,
    testing::Values(
        SnippetCase{"short_text_whole", "Reads the index.", {"index"}, "Reads the index."},
        SnippetCase{"first_occurrence_any_word",
                    NumberedWords(100, 50, "Target") + " target",
                    {"target"},
                    // The words before, from a whole word on, then up to 180 characters.
                    kEllipsis +
                        "w35 w36 w37 w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 "
                        "Target w51 w52 w53 w54 w55 w56 w57 w58 w59 w60 w61 w62 w63 "
                        "w64 w65 w66 w67 w68 w69 w70 w71 w72 w73 w74 w75 w76 w77 w78" +
                        kEllipsis},
        SnippetCase{"word_near_the_start",
                    NumberedWords(100, 2, "found"),
                    {"found"},
                    "w0 w1 found w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 "
                    "w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 "
                    "w39 w40 w41 w42 w43 w44 w45 w46" +
                        kEllipsis},
        // A page's navigation names one word; its text further on has both together.
        SnippetCase{"where_the_words_are_together",
                    "Classes vector Files " + NumberedWords(60, 30, "push_back vector"),
                    {"push_back", "vector"},
                    kEllipsis +
                        "w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 "
                        "push_back vector w31 w32 w33 w34 w35 w36 w37 w38 w39 w40 w41 w42 w43 "
                        "w44 w45 w46 w47 w48 w49 w50 w51 w52 w53 w54 w55 w56" +
                        kEllipsis},
        SnippetCase{"none_found_gives_the_start", NumberedWords(3, 9, ""), {"absent"}, "w0 w1 w2"}),
    [](const testing::TestParamInfo<SnippetCase>& info) { return info.param.name; });

TEST(SnippetTest, StaysWithinItsLengthInAnyScript) {
  std::string text;
  // Two bytes a letter, so 200 of these words are 1200 characters but 2200 bytes. A limit or a cut
  // that counted bytes would show up here, where in English text it would not.
  for (int i = 0; i < 200; ++i) text += "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE ";  // "слово"
  text += "\xD1\x86\xD0\xB5\xD0\xBB\xD1\x8C";                                         // "цель"
  for (int i = 0; i < 200; ++i) text += " \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE";
  const std::string snippet = MakeSnippet(text, {"\xD1\x86\xD0\xB5\xD0\xBB\xD1\x8C"});
  EXPECT_TRUE(IsValidUtf8(snippet));
  // The two extra code points are the ellipses, one at each end, since the word found lies deep
  // inside the text.
  EXPECT_LE(CodePoints(snippet), kSnippetChars + 2);
  EXPECT_NE(snippet.find("\xD1\x86\xD0\xB5\xD0\xBB\xD1\x8C"), std::string::npos);
  // rfind with position 0 tests for a prefix without searching further. The letter checked is the
  // first of the repeated word and occurs nowhere else in it, so a snippet starting inside a word
  // would fail.
  EXPECT_EQ(snippet.rfind(kEllipsis + "\xD1\x81", 0), 0u);  // from a whole word on
}

// ---------------------------------------------------------------------------------------------
// The index

std::string Page(const std::string& title, const std::string& body) {
  // Title and body go in unescaped, so a test that wants a literal `<` has to pass `&lt;`. An
  // empty title still gives a title element.
  return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

// `count` words that no test searches for.
std::string Filler(int count) {
  std::string text;
  // The space comes first so that the result can be appended straight to other words. It is used
  // to set a page's length, which BM25 weighs.
  for (int i = 0; i < count; ++i) text += " filler";
  return text;
}

SearchBuildOptions WithCache(const std::string& path) {
  SearchBuildOptions options;
  options.cache_path = path;
  return options;
}

SearchBuildOptions WithThreads(int threads) {
  SearchBuildOptions options;
  options.threads = threads;
  return options;
}

SearchBuildOptions WithPrevious(std::shared_ptr<const SearchIndex> previous) {
  SearchBuildOptions options;
  options.previous = std::move(previous);
  return options;
}

SearchBuildOptions WithCancel(SearchBuildOptions options, const std::atomic<bool>* cancel) {
  // `options` is taken by value, so these helpers can be nested: WithCancel(WithCache(path),
  // &cancel) sets both.
  options.cancel = cancel;
  return options;
}

struct Index {
  // Declared before `index`, and so destroyed after it.
  std::unique_ptr<reader::Package> package;
  std::shared_ptr<const SearchIndex> index;
  std::vector<std::string> reports;
};

std::unique_ptr<reader::Package> OpenPackage(const std::vector<MadeEntry>& entries) {
  std::string err;
  auto package = reader::Package::Open(reader::MemoryBytes(test::MakePackage(entries).bytes), &err);
  // ASSERT_NE cannot be used here, as it returns without a value and this function returns one.
  EXPECT_NE(package, nullptr) << err;
  return package;
}

Index BuildIndex(const std::vector<MadeEntry>& entries, SearchBuildOptions options = {}) {
  Index built;
  built.package = OpenPackage(entries);
  // The lambda refers to the local `built`, so it may be called just while this function runs. It
  // replaces a `report` set by the caller, and since push_back takes no lock, it relies on Build
  // not reporting from two threads at once.
  options.report = [&built](const std::string& line) { built.reports.push_back(line); };
  built.index = SearchIndex::Build(*built.package, options);
  return built;
}

std::vector<std::string> Locals(const std::vector<SearchHit>& hits) {
  std::vector<std::string> locals;
  // Order and repeats are kept, so comparing two of these lists compares the ranking and not just
  // the set of pages.
  for (const SearchHit& hit : hits) locals.push_back(hit.local);
  return locals;
}

struct RankingCase {
  const char* name;
  std::vector<MadeEntry> pages;  // the one that must come first last, where ties would put it
  std::string query;
  std::string first;
};

class RankingTest : public testing::TestWithParam<RankingCase> {};

TEST_P(RankingTest, FirstIsTheBest) {
  const Index built = BuildIndex(GetParam().pages);
  const auto hits = built.index->Search(GetParam().query, 10);
  // Must stop the test when it fails, since hits[0] is read next.
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].local, GetParam().first);
  // Equal scores are allowed. Starting at 1 keeps i - 1 in range when there is a single hit.
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].score, hits[i].score);
}

// Each case evens out the other factors. In title_outweighs_text both pages hold the word twice
// and the titled one is slightly longer, so just the title's weight can put it first. In
// rarer_word_weighs_more both candidates have 14 words and mirrored counts, 3 and 1 against 1 and
// 3, while "common" is on five pages and "rare" on two. In more_often_ranks_higher both have 23
// words.
INSTANTIATE_TEST_SUITE_P(
    Cases, RankingTest,
    testing::Values(RankingCase{"title_outweighs_text",
                                {{"text.htm", Page("Other", "allocator allocator" + Filler(19))},
                                 {"titled.htm",
                                  Page("Allocator guide", "the allocator" + Filler(20))}},
                                "allocator",
                                "titled.htm"},
                    RankingCase{"rarer_word_weighs_more",
                                {{"common.htm", Page("", "common common common rare" + Filler(10))},
                                 {"c1.htm", Page("", "common" + Filler(10))},
                                 {"c2.htm", Page("", "common" + Filler(10))},
                                 {"c3.htm", Page("", "common" + Filler(10))},
                                 {"rare.htm", Page("", "common rare rare rare" + Filler(10))}},
                                "common rare",
                                "rare.htm"},
                    RankingCase{"more_often_ranks_higher",
                                {{"once.htm", Page("", "widget" + Filler(22))},
                                 {"thrice.htm", Page("", "widget widget widget" + Filler(20))}},
                                "widget",
                                "thrice.htm"},
                    RankingCase{"shorter_page_ranks_higher",
                                {{"long.htm", Page("", "gadget" + Filler(200))},
                                 {"short.htm", Page("", "gadget" + Filler(5))}},
                                "gadget",
                                "short.htm"}),
    [](const testing::TestParamInfo<RankingCase>& info) { return info.param.name; });

std::vector<MadeEntry> AlphaBetaPages() {
  // The .txt and .css entries hold alpha and beta too, and gamma is found nowhere else. If either
  // were indexed, the page count and the searches for "alpha beta" and "alpha gamma" would change.
  return {{"alpha.htm", Page("Alpha", "alpha only")},
          {"beta.html", Page("Beta", "beta only")},
          {"both.HTM", Page("Both", "alpha and beta")},
          {"notes.txt", "alpha beta gamma"},
          {"style.css", "alpha { beta: gamma }"}};
}

TEST(SearchTest, EveryWordMustBeOnThePage) {
  const Index built = BuildIndex(AlphaBetaPages());
  EXPECT_EQ(built.index->page_count(), 3u);  // .htm, .html and .HTM; not .txt or .css
  EXPECT_EQ(Locals(built.index->Search("alpha beta", 10)), std::vector<std::string>{"both.HTM"});
  EXPECT_EQ(Locals(built.index->Search("BETA, Alpha!", 10)), std::vector<std::string>{"both.HTM"});
  EXPECT_EQ(built.index->Search("alpha", 10).size(), 2u);
  EXPECT_TRUE(built.index->Search("alpha gamma", 10).empty());  // gamma is on no page
  EXPECT_TRUE(built.index->Search(" ... ", 10).empty());
  // A limit of 0 gives no hits even though two pages match.
  EXPECT_TRUE(built.index->Search("alpha", 0).empty());
  EXPECT_EQ(built.index->Search("alpha", 1).size(), 1u);
}

TEST(SearchTest, HitsCarryTitleAndSnippet) {
  const Index built =
      BuildIndex({{"guide\\titled.htm", Page("The &lt;Guide&gt;", "Open the package first.")},
                  {"caf\xE9.htm", "<p>Open it.</p>"}});
  const auto hits = built.index->Search("open", 10);
  ASSERT_EQ(hits.size(), 2u);
  // The hits are told apart by name, because which of the two scores higher is not what this test
  // is about.
  const SearchHit& titled = hits[0].local == "guide/titled.htm" ? hits[0] : hits[1];
  const SearchHit& untitled = hits[0].local == "guide/titled.htm" ? hits[1] : hits[0];
  EXPECT_EQ(titled.title, "The <Guide>");
  EXPECT_EQ(titled.snippet, "Open the package first.");
  EXPECT_EQ(untitled.local, "caf\xC3\xA9.htm");  // a name in Windows-1252, in UTF-8
  EXPECT_EQ(untitled.title, "caf\xC3\xA9.htm");
  EXPECT_EQ(untitled.snippet, "Open it.");
}

TEST(SearchTest, ThreadsDoNotChangeTheAnswers) {
  std::vector<MadeEntry> pages;
  for (int i = 0; i < 40; ++i) {
    // The three moduli vary title, word and length independently. Pages 0, 11, 22 and 33 have the
    // same length and one "shared" each, so they tie for that query, and their order must not
    // depend on which thread parsed them.
    pages.push_back(
        {Numbered("p", i) + ".htm",
         Page(Numbered("Page ", i % 7), Numbered("word", i % 5) + " shared " + Filler(i % 11))});
  }
  const Index one = BuildIndex(pages, WithThreads(1));
  const Index three = BuildIndex(pages, WithThreads(3));
  for (const char* query : {"shared", "word3", "page 4 shared", "filler word1"}) {
    const auto a = one.index->Search(query, 100);
    const auto b = three.index->Search(query, 100);
    // Equal lists also mean equal sizes, which makes b[i] valid in the loop below.
    ASSERT_EQ(Locals(a), Locals(b)) << query;
    // Compared exactly, with no tolerance: floating-point sums depend on the order of adding, so
    // that order has to be the same for one thread and for three.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].score, b[i].score);
  }
}

TEST(SearchTest, SearchesFromSeveralThreadsAgree) {
  std::vector<MadeEntry> pages;
  for (int i = 0; i < 30; ++i) {
    pages.push_back({Numbered("p", i) + ".htm",
                     Page(Numbered("Page ", i % 4), Numbered("word", i % 6) + Filler(i))});
  }
  const Index built = BuildIndex(pages);
  const std::vector<std::string> queries = {"page", "word2", "filler word5", "page 3 filler"};
  std::vector<std::vector<SearchHit>> expected;
  // The answers are taken on this thread before the others start, and are just read from then on.
  for (const std::string& query : queries) expected.push_back(built.index->Search(query, 20));
  std::atomic<int> differences{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures by reference are good here because the threads are joined below, before the
    // variables they use go out of scope.
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (size_t q = 0; q < queries.size(); ++q) {
          const auto hits = built.index->Search(queries[q], 20);
          bool same = hits.size() == expected[q].size();
          // With different sizes `same` is already false and the loop does not run, so
          // expected[q][i] stays in range.
          for (size_t i = 0; same && i < hits.size(); ++i) {
            same =
                hits[i].local == expected[q][i].local && hits[i].snippet == expected[q][i].snippet;
          }
          // Atomic because four threads add to it. It is read after the joins, when no thread can
          // still change it.
          differences += same ? 0 : 1;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differences, 0);
}

TEST(SearchTest, DamagedPageSkippedAndReported) {
  MadeEntry damaged("damaged.htm", Page("Damaged", "alpha" + Filler(50)));
  // Stands in place of the right checksum, so the package opens but this entry fails when it is
  // read.
  damaged.checksum = 12345;
  const Index built = BuildIndex({{"good.htm", Page("Good", "alpha")}, damaged});
  ASSERT_NE(built.index, nullptr);
  EXPECT_EQ(built.index->page_count(), 1u);
  EXPECT_EQ(built.index->build_stats().pages_skipped, 1u);
  EXPECT_EQ(built.index->build_stats().pages_parsed, 1u);
  EXPECT_EQ(Locals(built.index->Search("alpha", 10)), std::vector<std::string>{"good.htm"});
  // One line for the one bad page, and the build goes on to index the good one.
  ASSERT_EQ(built.reports.size(), 1u);
  EXPECT_NE(built.reports[0].find("damaged.htm"), std::string::npos) << built.reports[0];
}

TEST(SearchTest, CancelledBuildGivesNothingAndWritesNoCache) {
  test::TempDir dir;
  // Set before the build starts, so this covers the earliest point of cancelling; a later test
  // cancels midway.
  std::atomic<bool> cancel{true};
  const Index built = BuildIndex(AlphaBetaPages(), WithCancel(WithCache(dir / "cache"), &cancel));
  EXPECT_EQ(built.index, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
}

// A package's bytes that set `cancel` when the build has read `reads` entries: ReadEntry asks
// for the bytes once an entry.
class CancellingBytes : public reader::ByteSource {
 public:
  CancellingBytes(std::string bytes, std::atomic<bool>* cancel)
      : bytes_(std::move(bytes)), cancel_(cancel) {}
  // Call after the package is open, since opening it may ask for the bytes as well. The count
  // starts at -1 and goes down from there, so without this call it does not meet 0 in a test of
  // this size.
  void CancelAfter(int reads) { left_ = reads; }
  const uint8_t* data() const override {
    ++asked_;
    // The decrement is atomic, so with several workers exactly one call sees the count reach 0.
    // After CancelAfter(10) that is the tenth call.
    if (--left_ == 0) *cancel_ = true;
    return reinterpret_cast<const uint8_t*>(bytes_.data());
  }
  uint64_t size() const override { return bytes_.size(); }
  int asked() const { return asked_; }

 private:
  std::string bytes_;
  // Not owned: the flag must outlive this object. In the test below it is declared first and so
  // destroyed last.
  std::atomic<bool>* cancel_;
  // Mutable because data() is const, and atomic because the build's workers call it at the same
  // time.
  mutable std::atomic<int> left_{-1}, asked_{0};
};

TEST(SearchTest, CancelDuringTheBuildEndsItEarly) {
  std::vector<MadeEntry> pages;
  // Far more pages than the 12 reads allowed below, so a build that ignored the flag could not
  // pass.
  for (int i = 0; i < 1000; ++i) {
    pages.push_back({Numbered("p", i) + ".htm", Page("", "word" + Filler(40))});
  }
  std::atomic<bool> cancel{false};
  auto bytes = std::make_shared<CancellingBytes>(test::MakePackage(pages).bytes, &cancel);
  std::string err;
  const auto package = reader::Package::Open(bytes, &err);
  ASSERT_NE(package, nullptr) << err;
  // Requests made while opening the package are left out of the count.
  const int before = bytes->asked();
  bytes->CancelAfter(10);
  EXPECT_EQ(SearchIndex::Build(*package, WithCancel(WithThreads(2), &cancel)), nullptr);
  // Each worker reads at most the page it had begun.
  EXPECT_LE(bytes->asked() - before, 12);
}

// ---------------------------------------------------------------------------------------------
// Reuse: the cache file and the previous index

std::vector<MadeEntry> FourPages() {
  // Each page has words of its own, so a query can tell which page was reused or lost. c.htm is
  // kept uncompressed, which matters because changes to stored and compressed entries are detected
  // differently.
  return {{"a.htm", Page("A", "alpha apple")},
          {"b.htm", Page("B", "beta banana")},
          {"c.htm", Page("C", "gamma cherry"), /*try_compress=*/false},
          {"d.htm", Page("D", "delta date" + Filler(30))}};
}

TEST(CacheTest, SamePackageParsesNoPage) {
  test::TempDir dir;
  const Index first = BuildIndex(FourPages(), WithCache(dir / "cache"));
  EXPECT_EQ(first.index->build_stats().pages_parsed, 4u);
  EXPECT_TRUE(first.index->build_stats().cache_written);
  // A new package object made from the same entries: the cache has to be recognized by what the
  // package holds, not by the object it was built from.
  const Index second = BuildIndex(FourPages(), WithCache(dir / "cache"));
  const SearchBuildStats& stats = second.index->build_stats();
  EXPECT_TRUE(stats.loaded_from_cache);
  EXPECT_EQ(stats.pages_parsed, 0u);
  EXPECT_EQ(second.index->page_count(), 4u);
  for (const char* query : {"alpha", "banana", "cherry", "delta date"}) {
    const auto a = first.index->Search(query, 10);
    const auto b = second.index->Search(query, 10);
    ASSERT_EQ(Locals(a), Locals(b)) << query;
    ASSERT_EQ(b.size(), 1u) << query;
    EXPECT_EQ(a[0].title, b[0].title);
    EXPECT_EQ(a[0].snippet, b[0].snippet);
    // Scores must come back exactly, so nothing that feeds them may be rounded on the way through
    // the file.
    EXPECT_EQ(a[0].score, b[0].score);
  }
  // Reading a good cache is not worth a line in the log; a line here would mean that it was
  // rejected.
  EXPECT_TRUE(second.reports.empty());
}

struct ChangeCase {
  const char* name;
  size_t page;  // in FourPages()
  std::string html;
};

class ChangedPageTest : public testing::TestWithParam<ChangeCase> {};

// One page changed: only it is read again, and the index answers as a fresh one would.
TEST_P(ChangedPageTest, OnlyItIsParsedAgain) {
  test::TempDir dir;
  // Run for the cache file it leaves behind; the index itself is dropped.
  BuildIndex(FourPages(), WithCache(dir / "cache"));
  std::vector<MadeEntry> changed = FourPages();
  changed[GetParam().page].data = GetParam().html;
  const Index rebuilt = BuildIndex(changed, WithCache(dir / "cache"));
  EXPECT_FALSE(rebuilt.index->build_stats().loaded_from_cache);
  EXPECT_EQ(rebuilt.index->build_stats().pages_parsed, 1u);
  EXPECT_EQ(rebuilt.index->build_stats().pages_reused, 3u);
  // Built with neither cache nor previous index, as the reference for the comparisons below.
  const Index fresh = BuildIndex(changed);
  for (const char* query : {"alpha", "banana", "cherry", "grape", "filler", "d"}) {
    const auto a = rebuilt.index->Search(query, 10);
    const auto b = fresh.index->Search(query, 10);
    ASSERT_EQ(Locals(a), Locals(b)) << query;
    for (size_t i = 0; i < a.size(); ++i) {
      // Scores of unchanged pages are compared too. BM25 uses the average page length and the
      // number of pages holding a word, so changing one page can shift the others' scores, and
      // values kept from the old index would differ.
      EXPECT_EQ(a[i].score, b[i].score) << query;
      EXPECT_EQ(a[i].title, b[i].title) << query;
      EXPECT_EQ(a[i].snippet, b[i].snippet) << query;
    }
  }
  // The partial rebuild must also have replaced the old cache, or this third build would again
  // find one page changed.
  EXPECT_TRUE(BuildIndex(changed, WithCache(dir / "cache")).index->build_stats().loaded_from_cache);
}

// "gamma cherry" and "grape cherry" are both 12 bytes, so the stored page's size gives no hint of
// the change.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedPageTest,
    testing::Values(ChangeCase{"compressed_page", 1, Page("B", "grape banana")},
                    // A stored entry has no checksum: its bytes tell, even at the same size.
                    ChangeCase{"stored_page_same_size", 2, Page("C", "grape cherry")}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(CacheTest, PreviousIndexServesTheSame) {
  const Index before = BuildIndex(FourPages());
  std::vector<MadeEntry> changed = FourPages();
  // One page changed and one added make the 2 parsed; b, c and d are the 3 reused.
  changed[0].data = Page("A", "apricot");
  changed.push_back({"e.htm", Page("E", "elder alpha")});
  const Index after = BuildIndex(changed, WithPrevious(before.index));
  EXPECT_EQ(after.index->build_stats().pages_parsed, 2u);
  EXPECT_EQ(after.index->build_stats().pages_reused, 3u);
  // a.htm held "alpha" in the previous index. Finding just e.htm shows that the old page's words
  // did not come along with the reused ones.
  EXPECT_EQ(Locals(after.index->Search("alpha", 10)), std::vector<std::string>{"e.htm"});
  EXPECT_EQ(Locals(after.index->Search("apricot", 10)), std::vector<std::string>{"a.htm"});
  EXPECT_EQ(Locals(after.index->Search("cherry", 10)), std::vector<std::string>{"c.htm"});
  EXPECT_EQ(after.index->Search("date", 10).at(0).snippet,
            before.index->Search("date", 10).at(0).snippet);
}

TEST(CacheTest, EntryListedTwiceFoundTwice) {
  std::vector<MadeEntry> pages = FourPages();
  // The same name and bytes listed twice. Both entries must find their page in the previous index,
  // so a lookup by name may not use up or lose one of them.
  pages.push_back(pages[1]);
  const Index before = BuildIndex(pages);
  const Index after = BuildIndex(pages, WithPrevious(before.index));
  EXPECT_EQ(after.index->build_stats().pages_parsed, 0u);
  EXPECT_EQ(Locals(after.index->Search("banana", 10)),
            (std::vector<std::string>{"b.htm", "b.htm"}));
}

TEST(CacheTest, UnwritableCacheReportedBuildStands) {
  test::TempDir dir;
  // The folders do not exist, so the file cannot be created. The missing cache is not reported on
  // reading, which leaves one line, about writing.
  const Index built = BuildIndex(FourPages(), WithCache(dir / "no/such/folder/cache"));
  ASSERT_NE(built.index, nullptr);
  EXPECT_FALSE(built.index->build_stats().cache_written);
  ASSERT_EQ(built.reports.size(), 1u);
  EXPECT_NE(built.reports[0].find("cache not written"), std::string::npos) << built.reports[0];
}

// The header's fields, as search_tables.h lays them out.
constexpr size_t kVersionAt = 4;
// These offsets are kept by hand and must change together with the layout in search_tables.h.
// Otherwise the damage would land in another field and a case could pass for the wrong reason.
constexpr size_t kWordCountAt = 20;
constexpr size_t kPostingsSizeAt = 40;
constexpr size_t kChecksumAt = 48;
// Counted from the end of the header, where the first page's record begins.
constexpr size_t kFirstNameAt = kCacheHeaderSize + 8;
constexpr size_t kFirstTextStoredSizeAt = kCacheHeaderSize + 32;

// The checksum made right again after a change, so that the check behind it is what is tested.
void MendChecksum(std::string* cache) {
  auto* bytes = reinterpret_cast<uint8_t*>(cache->data());
  // The checksum covers what follows the header and not the header itself. `cache` must be at
  // least kCacheHeaderSize long, or the subtraction would wrap around.
  PutLe32(bytes + kChecksumAt,
          EntryChecksum(bytes + kCacheHeaderSize, cache->size() - kCacheHeaderSize));
}

void SetField(std::string* cache, size_t at, uint32_t value) {
  // Writes four bytes, little-endian, whatever the platform's own byte order.
  PutLe32(reinterpret_cast<uint8_t*>(cache->data()) + at, value);
  MendChecksum(cache);
}

struct DamageCase {
  const char* name;
  // Changes the bytes in place and may shorten or replace them. A plain function pointer is
  // enough, as the lambdas in the table capture nothing.
  void (*damage)(std::string* cache);
};

class DamagedCacheTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCacheTest, IgnoredAndRebuilt) {
  test::TempDir dir;
  BuildIndex(FourPages(), WithCache(dir / "cache"));
  std::string cache = test::ReadFileBytes(dir / "cache");
  GetParam().damage(&cache);
  test::WriteFileBytes(dir / "cache", cache);
  const Index rebuilt = BuildIndex(FourPages(), WithCache(dir / "cache"));
  EXPECT_FALSE(rebuilt.index->build_stats().loaded_from_cache);
  // All four pages are parsed, so nothing is taken from a cache that failed a check, not even
  // pages that the damage did not touch.
  EXPECT_EQ(rebuilt.index->build_stats().pages_parsed, 4u);
  EXPECT_EQ(Locals(rebuilt.index->Search("banana", 10)), std::vector<std::string>{"b.htm"});
  ASSERT_EQ(rebuilt.reports.size(), 1u);
  EXPECT_NE(rebuilt.reports[0].find("cache ignored"), std::string::npos) << rebuilt.reports[0];
  // And written again whole.
  EXPECT_TRUE(
      BuildIndex(FourPages(), WithCache(dir / "cache")).index->build_stats().loaded_from_cache);
}

// The first four cases leave the checksum as it was, so the file is turned down for its size, its
// start or its sum. The others mend it, so the checks on versions, counts and offsets have to
// catch them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCacheTest,
    testing::Values(
        DamageCase{"cut_in_the_header", [](std::string* c) { c->resize(20); }},
        DamageCase{"cut_in_half", [](std::string* c) { c->resize(c->size() / 2); }},
        DamageCase{"byte_flipped", [](std::string* c) { (*c)[c->size() / 2] ^= 0x55; }},
        DamageCase{"foreign_file", [](std::string* c) { *c = "<html>not an index</html>"; }},
        DamageCase{"other_version",
                   [](std::string* c) { SetField(c, kVersionAt, kCacheVersion + 1); }},
        DamageCase{"word_count_beyond_the_file",
                   [](std::string* c) { SetField(c, kWordCountAt, 0x10000000); }},
        DamageCase{"name_beyond_the_strings",
                   [](std::string* c) { SetField(c, kFirstNameAt, 0xFFFFFF00); }},
        DamageCase{"text_beyond_the_texts",
                   [](std::string* c) { SetField(c, kFirstTextStoredSizeAt, 0x7FFFFFFF); }},
        DamageCase{"posting_beyond_the_pages",
                   [](std::string* c) {
                     // The postings are the last section, so the file's size less theirs is the
                     // offset of their first byte. 0x7F there is far beyond what an index of four
                     // pages can hold.
                     const auto* bytes = reinterpret_cast<const uint8_t*>(c->data());
                     (*c)[c->size() - GetLe64(bytes + kPostingsSizeAt)] = 0x7F;
                     MendChecksum(c);
                   }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// Whatever one byte of the cache says, with its checksum right, the build and the queries keep
// to their bounds (the sanitizer build watches).
TEST(DamagedCacheTest, AnyByteChangedIsSafe) {
  test::TempDir dir;
  BuildIndex(FourPages(), WithCache(dir / "cache"));
  const std::string cache = test::ReadFileBytes(dir / "cache");
  const auto package = OpenPackage(FourPages());
  for (size_t at = 0; at < cache.size(); ++at) {
    // MendChecksum rewrites these four bytes, so a change to them would be undone and the round
    // would test an intact file.
    if (at >= kChecksumAt && at < kChecksumAt + 4) continue;
    std::string changed = cache;
    // XOR with a value other than zero changes the byte whatever it was, so no round repeats the
    // original file.
    changed[at] = static_cast<char>(changed[at] ^ 0xA5);
    MendChecksum(&changed);
    test::WriteFileBytes(dir / "cache", changed);
    auto index = SearchIndex::Build(*package, WithCache(dir / "cache"));
    // A bad cache may cost a full rebuild but not the index: Build gives null just when it is
    // cancelled.
    ASSERT_NE(index, nullptr);
    for (const SearchHit& hit : index->Search("alpha apple banana", 10)) {
      // Whether the altered cache was accepted or ignored, what reaches the caller must be valid
      // UTF-8, even if the changed byte lay inside a text or a title.
      EXPECT_TRUE(IsValidUtf8(hit.snippet) && IsValidUtf8(hit.title)) << at;
    }
    // The hits are not looked at; the query is run to walk the postings and text of another page,
    // d.htm.
    index->Search("date", 10);
  }
}

}  // namespace
}  // namespace vesk::viewer
