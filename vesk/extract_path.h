// Where an entry goes under the extraction folder, decided on its name alone before anything
// on disk is touched. Nothing may land outside the folder: absolute names, drive letters and
// '..' that climbs above the folder are refused; '..' that stays inside is resolved.
#ifndef VESK_VESK_EXTRACT_PATH_H_
#define VESK_VESK_EXTRACT_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace vesk::tool {

struct PathRules {
  // Also refuse what Windows would read otherwise than as written: ':' (a drive or a stream),
  // the characters <>"|?*, a segment ending in '.' or ' ' (Windows drops those), and device
  // names such as CON, NUL or COM1 (with or without an extension).
  bool windows = false;
};

// The rules of the system the tool runs on (extract_posix.cpp / extract_win32.cpp).
PathRules PlatformPathRules();

// Splits `name` at '\' and '/' into the folders and the file under the extraction folder,
// dropping empty and '.' segments and resolving '..'. Returns false with the reason in `why`.
bool ResolveEntryPath(std::string_view name, const PathRules& rules,
                      std::vector<std::string>* segments, std::string* why);

// The key under which two names land on the same file as Windows would find it.
std::string PathKey(const std::vector<std::string>& segments);

}  // namespace vesk::tool

#endif  // VESK_VESK_EXTRACT_PATH_H_
