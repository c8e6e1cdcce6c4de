// The Content-Type of an entry, from its name's extension.
#ifndef VESK_SERVE_HTTP_CONTENT_TYPE_H_
#define VESK_SERVE_HTTP_CONTENT_TYPE_H_

#include <string_view>

namespace vesk::serve {

// The type for the extension after the name's last '.' (ASCII letters in any case), or
// "application/octet-stream". Text types claim no charset: a page declares its own, as it
// does when read from the disk.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace vesk::serve

#endif  // VESK_SERVE_HTTP_CONTENT_TYPE_H_
