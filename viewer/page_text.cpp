#include "viewer/page_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "format/code_page.h"
#include "viewer/html_entities.h"
#include "viewer/utf8.h"

namespace vesk::viewer {

namespace {

// How far into a page its code page is looked for, when no <body> ends the look first: the
// declaration belongs in the head, and a page that says nothing is read to its end only once.
constexpr size_t kPrescanLimit = 8192;

// Elements whose start and end tags put a break between words, as the blocks, table cells and
// line breaks they are do on the screen. Any other tag (<a>, <b>, <span>, <code>) joins the text
// around it: "push_<b>back</b>" is one word. Sorted, for the binary search.
constexpr std::string_view kBreakingElements[] = {
    "address",  "article",    "aside",    "blockquote", "body",     "br",     "button",   "caption",
    "center",   "dd",         "details",  "dialog",     "dir",      "div",    "dl",       "dt",
    "fieldset", "figcaption", "figure",   "footer",     "form",     "frame",  "frameset", "h1",
    "h2",       "h3",         "h4",       "h5",         "h6",       "head",   "header",   "hgroup",
    "hr",       "html",       "iframe",   "img",        "input",    "legend", "li",       "link",
    "main",     "menu",       "meta",     "nav",        "noscript", "ol",     "optgroup", "option",
    "p",        "pre",        "script",   "section",    "select",   "style",  "summary",  "table",
    "tbody",    "td",         "textarea", "tfoot",      "th",       "thead",  "title",    "tr",
    "ul",
};
static_assert(std::is_sorted(std::begin(kBreakingElements), std::end(kBreakingElements)));

// The longest element name this file tells apart, and room for it.
constexpr size_t kNameRoom = 12;

// Elements whose content is text up to their end tag, never markup.
enum class RawContent {
  kNone,
  kDropped,  // scripts, styles, and what a browser that runs scripts does not show
  kTitle,    // the page's name, not part of its text
  kText,     // a <textarea>'s, shown
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsAscii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<uint8_t>(text[i]) >= 0x80) return false;
  }
  return true;
}

RawContent RawContentOf(std::string_view name) {
  if (name == "title") return RawContent::kTitle;
  if (name == "textarea") return RawContent::kText;
  if (name == "script" || name == "style" || name == "noscript" || name == "xmp" ||
      name == "iframe" || name == "noembed" || name == "noframes") {
    return RawContent::kDropped;
  }
  return RawContent::kNone;
}

bool Breaks(std::string_view name) {
  return std::binary_search(std::begin(kBreakingElements), std::end(kBreakingElements), name);
}

// A tag's name, lower case, read from `at` on; `*after` is where its attributes begin. Names
// too long to be any this file knows come back empty.
std::string_view ReadTagName(std::string_view html, size_t at, char (&room)[kNameRoom],
                             size_t* after) {
  size_t length = 0;
  size_t i = at;
  for (; i < html.size() && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>'; ++i) {
    if (length < kNameRoom) room[length] = AsciiLower(html[i]);
    ++length;
  }
  *after = i;
  return length <= kNameRoom ? std::string_view(room, length) : std::string_view();
}

// The attributes of a <meta> that say what the page's code page is.
struct MetaAttributes {
  std::string_view charset, http_equiv, content;
  bool has_charset = false, has_http_equiv = false, has_content = false;

  // A repeated attribute is ignored, as the parser ignores it.
  void Take(std::string_view name, std::string_view value) {
    if (!has_charset && EqualsIgnoringCase(name, "charset")) {
      charset = value, has_charset = true;
    } else if (!has_http_equiv && EqualsIgnoringCase(name, "http-equiv")) {
      http_equiv = value, has_http_equiv = true;
    } else if (!has_content && EqualsIgnoringCase(name, "content")) {
      content = value, has_content = true;
    }
  }
};

// Reads the attributes from `at` to the tag's '>' and returns where the tag ends; npos when the
// page ends first. A '>' in a quoted value does not end the tag.
size_t SkipAttributes(std::string_view html, size_t at, MetaAttributes* meta) {
  const size_t size = html.size();
  while (at < size) {
    const char c = html[at];
    if (IsSpace(c) || c == '/') {
      ++at;
      continue;
    }
    if (c == '>') return at + 1;
    const size_t name_at = at++;  // a name may begin with '='
    while (at < size && !IsSpace(html[at]) && html[at] != '/' && html[at] != '>' &&
           html[at] != '=') {
      ++at;
    }
    const std::string_view name = html.substr(name_at, at - name_at);
    while (at < size && IsSpace(html[at])) ++at;
    std::string_view value;
    if (at < size && html[at] == '=') {
      ++at;
      while (at < size && IsSpace(html[at])) ++at;
      if (at < size && (html[at] == '"' || html[at] == '\'')) {
        const size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) return close;
        value = html.substr(at + 1, close - at - 1);
        at = close + 1;
      } else {
        const size_t value_at = at;
        while (at < size && !IsSpace(html[at]) && html[at] != '>') ++at;
        value = html.substr(value_at, at - value_at);
      }
    }
    if (meta != nullptr) meta->Take(name, value);
  }
  return std::string_view::npos;
}

PageCodePage CodePageOfLabel(std::string_view label) {
  static constexpr std::string_view kUtf8Labels[] = {
      "unicode-1-1-utf-8",
      "unicode11utf8",
      "unicode20utf8",
      "utf-8",
      "utf8",
      "x-unicode20utf8",
      // A page in UTF-16 cannot declare so in its own bytes: the parser reads UTF-8 instead.
      "utf-16",
      "utf-16be",
      "utf-16le",
  };
  // Latin-1 and ASCII are Windows-1252 to a browser.
  static constexpr std::string_view k1252Labels[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252",
  };
  label = TrimSpace(label);
  for (std::string_view known : kUtf8Labels) {
    if (EqualsIgnoringCase(label, known)) return PageCodePage::kUtf8;
  }
  for (std::string_view known : k1252Labels) {
    if (EqualsIgnoringCase(label, known)) return PageCodePage::kWindows1252;
  }
  return PageCodePage::kUndeclared;
}

// The charset in an http-equiv Content-Type's content: "text/html; charset=windows-1252".
std::string_view CharsetOfContent(std::string_view content) {
  for (size_t at = 0; at + 7 <= content.size(); ++at) {
    if (!EqualsIgnoringCase(content.substr(at, 7), "charset")) continue;
    size_t i = at + 7;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
      const size_t close = content.find(content[i], i + 1);
      if (close == std::string_view::npos) return {};
      return content.substr(i + 1, close - i - 1);
    }
    const size_t begin = i;
    while (i < content.size() && !IsSpace(content[i]) && content[i] != ';') ++i;
    return content.substr(begin, i - begin);
  }
  return {};
}

PageCodePage CodePageOfMeta(const MetaAttributes& meta) {
  if (meta.has_charset) return CodePageOfLabel(meta.charset);
  if (meta.has_content && EqualsIgnoringCase(TrimSpace(meta.http_equiv), "content-type")) {
    return CodePageOfLabel(CharsetOfContent(meta.content));
  }
  return PageCodePage::kUndeclared;
}

// Text in the page's order: runs of whitespace (and no-break spaces, which are spaces to a
// reader) become one space, none at the start or the end.
class TextWriter {
 public:
  explicit TextWriter(std::string* out) : out_(out) {}

  // Between two words whatever follows.
  void Break() { pending_space_ = !out_->empty(); }

  // Text whose character references are decoded already.
  void Append(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      if (const size_t space = SpaceAt(text, i)) {
        Break();
        i += space;
        continue;
      }
      const size_t begin = i;
      while (i < text.size() && SpaceAt(text, i) == 0) ++i;
      if (pending_space_) out_->push_back(' ');
      pending_space_ = false;
      out_->append(text.data() + begin, i - begin);
    }
  }

  // Text as the page writes it, references and all.
  void AppendDecoded(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      const size_t amp = text.find('&', i);
      if (amp == std::string_view::npos) {
        Append(text.substr(i));
        return;
      }
      Append(text.substr(i, amp - i));
      reference_.clear();
      const size_t used = DecodeCharacterReference(text.substr(amp), &reference_);
      Append(used == 0 ? std::string_view("&") : std::string_view(reference_));
      i = amp + (used == 0 ? 1 : used);
    }
  }

 private:
  // The bytes of the whitespace (or U+00A0) at `i`; 0 for any other character.
  static size_t SpaceAt(std::string_view text, size_t i) {
    if (IsSpace(text[i])) return 1;
    if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') return 2;
    return 0;
  }

  std::string* out_;
  bool pending_space_ = false;
  std::string reference_;
};

// The scanner over a page already in UTF-8.
class PageScanner {
 public:
  PageScanner(std::string_view html, PageText* page)
      : html_(html), text_(&page->text), title_(&page->title) {}

  void Run() {
    size_t i = 0;
    while (i < html_.size()) {
      const size_t open = html_.find('<', i);
      if (open == std::string_view::npos) {
        text_.AppendDecoded(html_.substr(i));
        return;
      }
      text_.AppendDecoded(html_.substr(i, open - i));
      i = Markup(open);
    }
  }

 private:
  // Reads the markup that begins with the '<' at `at`; returns where the text resumes.
  size_t Markup(size_t at) {
    const size_t size = html_.size();
    const char next = at + 1 < size ? html_[at + 1] : '\0';
    if (next == '!' && html_.compare(at, 4, "<!--") == 0) return Comment(at + 4);
    // A doctype, or what the parser reads as a comment (<![CDATA[, <?xml).
    if (next == '!' || next == '?') return PastClose(at + 2);
    if (next == '/') return EndTag(at);
    if (IsAsciiLetter(next)) return StartTag(at);
    text_.Append("<");
    return at + 1;
  }

  size_t PastClose(size_t at) const {
    const size_t close = html_.find('>', at);
    return close == std::string_view::npos ? html_.size() : close + 1;
  }

  // `at` is past "<!--". "<!-->" and "<!--->" end where they are.
  size_t Comment(size_t at) const {
    if (html_.compare(at, 1, ">") == 0) return at + 1;
    if (html_.compare(at, 2, "->") == 0) return at + 2;
    const size_t close = html_.find("-->", at);
    return close == std::string_view::npos ? html_.size() : close + 3;
  }

  size_t EndTag(size_t at) {
    if (at + 2 >= html_.size()) {
      text_.Append(html_.substr(at));
      return html_.size();
    }
    if (html_[at + 2] == '>') return at + 3;
    if (!IsAsciiLetter(html_[at + 2])) return PastClose(at + 2);
    char room[kNameRoom];
    size_t after;
    if (Breaks(ReadTagName(html_, at + 2, room, &after))) text_.Break();
    const size_t end = SkipAttributes(html_, after, nullptr);
    return end == std::string_view::npos ? html_.size() : end;
  }

  size_t StartTag(size_t at) {
    char room[kNameRoom];
    size_t after;
    const std::string_view name = ReadTagName(html_, at + 1, room, &after);
    const size_t end = SkipAttributes(html_, after, nullptr);
    if (end == std::string_view::npos) return html_.size();  // a tag the page never closes
    if (Breaks(name)) text_.Break();
    const RawContent raw = RawContentOf(name);
    if (raw == RawContent::kNone) return end;
    const size_t close = FindEndTag(end, name);
    const std::string_view content = html_.substr(end, close - end);
    if (raw == RawContent::kText) text_.AppendDecoded(content);
    if (raw == RawContent::kTitle && !title_seen_) {
      // Only the first: later ones (in the body) a browser neither shows nor names the page by.
      title_seen_ = true;
      title_.AppendDecoded(content);
    }
    if (close == html_.size()) return close;
    text_.Break();
    const size_t close_end = SkipAttributes(html_, close + 2 + name.size(), nullptr);
    return close_end == std::string_view::npos ? html_.size() : close_end;
  }

  // Where the end tag of raw content `name` begins, or the page's end.
  size_t FindEndTag(size_t at, std::string_view name) const {
    for (;;) {
      const size_t open = html_.find("</", at);
      if (open == std::string_view::npos) return html_.size();
      const size_t after = open + 2 + name.size();
      if (after <= html_.size() && EqualsIgnoringCase(html_.substr(open + 2, name.size()), name) &&
          (after == html_.size() || IsSpace(html_[after]) || html_[after] == '/' ||
           html_[after] == '>')) {
        return open;
      }
      at = open + 2;
    }
  }

  std::string_view html_;
  TextWriter text_;
  TextWriter title_;
  bool title_seen_ = false;
};

// The page in UTF-8: `html` itself when it is already, else converted into `converted`.
std::string_view PageInUtf8(std::string_view html, std::string* converted) {
  PageCodePage code_page;
  if (html.substr(0, 3) == "\xEF\xBB\xBF") {  // a byte order mark outweighs any declaration
    html.remove_prefix(3);
    code_page = PageCodePage::kUtf8;
  } else {
    code_page = DeclaredCodePage(html);
  }
  if (IsAscii(html)) return html;
  if (code_page != PageCodePage::kWindows1252 && IsValidUtf8(html)) return html;
  *converted =
      code_page == PageCodePage::kUtf8 ? ReplaceInvalidUtf8(html) : Windows1252ToUtf8(html);
  return *converted;
}

}  // namespace

PageCodePage DeclaredCodePage(std::string_view html) {
  const std::string_view head = html.substr(0, kPrescanLimit);
  size_t i = 0;
  while ((i = head.find('<', i)) != std::string_view::npos) {
    if (head.compare(i, 4, "<!--") == 0) {
      const size_t close = head.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (i + 1 >= head.size() || !IsAsciiLetter(head[i + 1])) {
      ++i;
      continue;
    }
    char room[kNameRoom];
    size_t after;
    const std::string_view name = ReadTagName(head, i + 1, room, &after);
    if (name == "body") break;
    MetaAttributes meta;
    const size_t end = SkipAttributes(head, after, name == "meta" ? &meta : nullptr);
    if (end == std::string_view::npos) break;
    if (name == "meta") {
      // A label this reader does not know is passed over, as the browser's prescan passes it.
      const PageCodePage code_page = CodePageOfMeta(meta);
      if (code_page != PageCodePage::kUndeclared) return code_page;
    }
    i = end;
  }
  return PageCodePage::kUndeclared;
}

void ExtractPageText(std::string_view html, PageText* page) {
  page->title.clear();
  page->text.clear();
  std::string converted;
  PageScanner(PageInUtf8(html, &converted), page).Run();
}

PageText ExtractPageText(std::string_view html) {
  PageText page;
  ExtractPageText(html, &page);
  return page;
}

}  // namespace vesk::viewer
