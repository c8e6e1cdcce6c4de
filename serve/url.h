// From a request's target to the name of the entry it asks for.
#ifndef VESK_SERVE_URL_H_
#define VESK_SERVE_URL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::serve {

// Longest path, as sent (before percent-decoding), that names an entry.
inline constexpr size_t kMaxUrlPath = 4096;

enum class UrlKind {
  kRoot,   // "/": the package's default topic
  kEntry,  // `name` is the entry name to look up
  kBad,    // not a valid path; `reason` says why
};

struct UrlTarget {
  UrlKind kind = UrlKind::kBad;
  std::string name;    // percent-decoded, without the leading '/'; '/' separates folders
  std::string reason;  // for kBad
};

// Maps a request target ("/pages/About.htm?x=1") to an entry name ("pages/About.htm"): the
// query is dropped, percent-escapes decoded. The name is looked up as the reader matches names,
// so '/' finds an entry stored with '\'. Refused: a target that is not a path from the root,
// over kMaxUrlPath bytes, a malformed escape, a NUL, and '.' or '..' segments (separated by '/'
// or '\', before or after decoding), which no link resolved by a browser carries. Nothing here
// touches the disk: a name that survives is only ever looked up in the package.
UrlTarget MapUrlTarget(std::string_view target);

// A hexadecimal digit's value; -1 for any other character.
int HexValue(char c);

// The URL path of an entry: '\' becomes '/', and every byte outside the unreserved set and '/'
// is percent-encoded. MapUrlTarget of the result gives the name back.
std::string EntryUrlPath(std::string_view name);

}  // namespace vesk::serve

#endif  // VESK_SERVE_URL_H_
