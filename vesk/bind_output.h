// Writing a prepared copy so that a failure never leaves half a file: the bytes go to a
// temporary file beside the output, which is renamed into place once complete.
#ifndef VESK_VESK_BIND_OUTPUT_H_
#define VESK_VESK_BIND_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

namespace vesk::tool {

// Writes `pieces` one after the other to `path`, replacing a file there. On failure, says why in
// `err` (naming the file and the system's reason), and removes the temporary file.
bool WriteFileReplacing(const std::string& path, const std::vector<std::string_view>& pieces,
                        std::string* err);

// The temporary file's name for `path`: beside it, hidden, ending in ".bind-tmp".
std::string TemporaryPathFor(const std::string& path);

}  // namespace vesk::tool

#endif  // VESK_VESK_BIND_OUTPUT_H_
