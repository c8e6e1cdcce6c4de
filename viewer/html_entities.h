// Character references in a page's text, decoded as a browser decodes them there: named ones
// (&amp;, and the legacy few a page may still write without the semicolon, &copy2 being "©2")
// and numeric ones (&#160;, &#x2014;), with the code points HTML replaces (&#150; is the
// Windows-1252 dash, &#0; and surrogates U+FFFD).
#ifndef VESK_VIEWER_HTML_ENTITIES_H_
#define VESK_VIEWER_HTML_ENTITIES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::viewer {

// `text` starts with '&'. Appends what the reference stands for, in UTF-8, to `out` and returns
// how many bytes of `text` it took; 0 when `text` starts no reference (the '&' is then text).
size_t DecodeCharacterReference(std::string_view text, std::string* out);

// Every named reference, in the order of the table: for the tests, which check each one against
// another decoder.
struct NamedReference {
  std::string_view name;  // with its semicolon, when it needs one
  std::string_view text;
};
const NamedReference* NamedReferences(size_t* count);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_HTML_ENTITIES_H_
