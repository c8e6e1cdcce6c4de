// Builds packages for the tool's tests from (name, bytes) pairs, written field by field from
// format/package_layout.h, so that any name (hostile ones included) can be packed.
#ifndef VESK_TESTS_VESK_PACKAGE_MAKER_H_
#define VESK_TESTS_VESK_PACKAGE_MAKER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct MadeEntry {
  MadeEntry(std::string entry_name, std::string bytes, bool try_compress = true)
      : name(std::move(entry_name)), data(std::move(bytes)), compress(try_compress) {}

  std::string name;
  std::string data;
  bool compress = true;  // raw deflate when that is smaller, as vesker does
  // Recorded instead of the true checksum (of a compressed entry), to make a damaged one.
  std::optional<uint32_t> checksum;
  // An earlier entry whose data this one's fields point at, its own not stored: overlapping
  // entries, as only a hostile or damaged package has.
  std::optional<size_t> data_of;
};

struct MadePackage {
  std::string bytes;
  // Where each entry's data starts and how long it is in `bytes`, in index order.
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> stored_sizes;
};

MadePackage MakePackage(const std::vector<MadeEntry>& entries,
                        const std::string& default_topic = "index.htm");

// Overwrites a little-endian field of `width` bytes at `at`, to break a package.
void SetLe(std::string* bytes, size_t at, uint64_t value, size_t width);

// Raw deflate at level 9.
std::string DeflateRaw(const std::string& data);

}  // namespace vesk::test

#endif  // VESK_TESTS_VESK_PACKAGE_MAKER_H_
