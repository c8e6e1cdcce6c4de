// Finding the package a Windows image carries as resource RCDATA 1, through the image's own
// resource directory: the section table, data directory 2 and the three-level resource tree
// (type 10, id 1, its first language). Every offset and size is checked against the file.
#ifndef VESK_READER_PE_RESOURCE_H_
#define VESK_READER_PE_RESOURCE_H_

#include <cstdint>
#include <string>

namespace vesk::reader {

// "MZ" at the start: the file is taken for an image and searched for RCDATA 1.
bool LooksLikeImage(const uint8_t* data, uint64_t size);

struct ResourcePlace {
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;
};

// Finds RCDATA 1 in the image of `size` bytes; false with "image: ..." in `err` when the image
// is damaged or carries no such resource.
bool FindPackageResource(const uint8_t* data, uint64_t size, ResourcePlace* place,
                         std::string* err);

}  // namespace vesk::reader

#endif  // VESK_READER_PE_RESOURCE_H_
