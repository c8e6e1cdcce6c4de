// A prepared launcher copy: the launcher image with a package as RCDATA 1 (language neutral) and
// the application's version block in place of the launcher's own, optionally its own icon.
//
// Only the resources change. They are rebuilt as one section: in place when the resources
// already start the image's last section (a launcher as we build it, or a copy prepared before),
// else as a new last section, leaving the old section's bytes as they were. The section table,
// SizeOfImage, SizeOfInitializedData, the resource data directory and the checksum are updated;
// a certificate table is dropped, since the signature no longer matches. Everything else, the
// code and every other section, is copied byte for byte. The same inputs give the same bytes.
#ifndef VESK_IMAGE_PREPARED_COPY_H_
#define VESK_IMAGE_PREPARED_COPY_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "image/icon_file.h"
#include "image/version_block.h"

namespace vesk::image {

struct PreparedCopyInput {
  std::string_view launcher;  // the launcher image, or a copy prepared before
  std::string_view package;
  VersionInfo version;
  const std::vector<IconPicture>* icon = nullptr;  // replaces icon group 1 when given
};

// The new file as pieces in order, to be written one after the other. The pieces point into the
// inputs and into `owned`.
struct PreparedCopy {
  std::vector<std::string_view> pieces;
  std::deque<std::string> owned;
  bool certificate_removed = false;

  uint64_t size() const;
  std::string Join() const;  // the whole file, for tests
};

enum class PrepareError {
  kNone,
  kNotAnImage,      // the headers or the resource directory are damaged
  kNotALauncher,    // a sound image, but not one of the launcher
  kDoesNotFit,      // the result would not be a valid image
  kBadVersionText,  // a version text is not UTF-8, or too long
};

PrepareError MakePreparedCopy(const PreparedCopyInput& input, PreparedCopy* copy, std::string* err);

// The image checksum over `pieces`, whose CheckSum field must hold 0: the 16-bit words summed
// with the carries folded back in, plus the file's length.
uint32_t ImageChecksum(const std::vector<std::string_view>& pieces);

}  // namespace vesk::image

#endif  // VESK_IMAGE_PREPARED_COPY_H_
