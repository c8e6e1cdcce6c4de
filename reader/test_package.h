// Test support: packages and images made field by field, so that a test can break any one
// field. The writer here is the tests' own, not the compiler's.
#ifndef VESK_READER_TEST_PACKAGE_H_
#define VESK_READER_TEST_PACKAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::reader::test {

struct TestFile {
  std::string name;
  std::string data;
  bool compress = true;
};

std::string DeflateRaw(const std::string& bytes, int level = 9);
std::string InflateRawOrDie(const std::string& stream);

// A complete package of `files` in order; a file marked compress is deflated when that makes it
// smaller, as the compiler does.
std::string MakePackage(const std::vector<TestFile>& files, const std::string& topic = "index.htm",
                        int index_level = 9);

void Put16(std::string* bytes, size_t at, uint16_t value);
void Put32(std::string* bytes, size_t at, uint32_t value);
void Put64(std::string* bytes, size_t at, uint64_t value);
uint32_t Get32(const std::string& bytes, size_t at);
uint64_t Get64(const std::string& bytes, size_t at);

// Where entry `number` starts in the inflated index.
size_t EntryAt(const std::string& index, uint32_t number);
std::string IndexOf(const std::string& package);
// Inflates the index, lets `change` edit it, deflates it again and puts it back; the header's
// indexStoredSize follows, and indexSize too unless `keep_index_size`.
void RewriteIndex(std::string* package, const std::function<void(std::string*)>& change,
                  bool keep_index_size = false);
// Sets one field of entry `number`: `field_at` is its offset in the entry (entry_field::k*At).
void SetEntryField(std::string* package, uint32_t number, size_t field_at, uint64_t value,
                   int width);

// A PE32 image with two sections, the second .rsrc holding the resource tree
// root -> type 10 -> id 1 -> language 0 -> the package.
struct TestImage {
  std::string bytes;
  size_t resource_directory_entry = 0;  // where data directory 2 is in the file
  size_t section_table = 0;
  size_t root = 0;  // file offsets of the three directories
  size_t type_dir = 0;
  size_t name_dir = 0;
  size_t data_entry = 0;  // the IMAGE_RESOURCE_DATA_ENTRY
  size_t package = 0;     // where the package starts in the file
  uint32_t resource_rva = 0;
};
TestImage MakeImage(const std::string& package);

}  // namespace vesk::reader::test

#endif  // VESK_READER_TEST_PACKAGE_H_
