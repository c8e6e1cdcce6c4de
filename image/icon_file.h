// Icon files (.ico) and the resources that carry an icon in an image: one RT_ICON per picture and
// an RT_GROUP_ICON that lists them.
//
// An icon file: ICONDIR (6 bytes: reserved 0, type 1, count), then count entries of 16 bytes
// (width, height, colour count, reserved, planes (2), bits per pixel (2), bytes (4), file offset
// (4)), then the pictures. A group resource: the same 6 bytes, then count entries of 14 bytes:
// the first 12 bytes of the file's entry and the picture's RT_ICON id (2).
#ifndef VESK_IMAGE_ICON_FILE_H_
#define VESK_IMAGE_ICON_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::image {

struct IconPicture {
  std::string_view entry;  // the first 12 bytes of its directory entry, as in the file
  std::string_view data;   // the picture (a BMP without file header, or a PNG)
};

// Checks that `file` is an icon directory with at least one picture and every picture within
// the file, and lists the pictures in the file's order. The views point into `file`.
bool ParseIconFile(std::string_view file, std::vector<IconPicture>* pictures, std::string* err);

// The RT_GROUP_ICON resource for `pictures`, which are RT_ICON `ids` (one id a picture).
std::string MakeGroupIcon(const std::vector<IconPicture>& pictures,
                          const std::vector<uint16_t>& ids);

// The RT_ICON ids that a group resource names; false when it is not a group of icons.
bool GroupIconIds(std::string_view group, std::vector<uint16_t>* ids);

}  // namespace vesk::image

#endif  // VESK_IMAGE_ICON_FILE_H_
