// The floor: only the work that vesker cannot do without, for the files a project lists.
//
//   vesk_floor [--index] <project.hhp>
//
// For each FILES line: open the file, map all of it read-only, compress it in one call into a
// block of BlockBound bytes with vesker's own CompressBlock, and take the checksum when the
// compressed form would be kept. Nothing is written: no package, no progress. The project is
// read once, with the simplest reader that finds the FILES lines of the corpora. With --index
// it also keeps the entries and has vesker's own WriteIndex build and compress the index, into
// a file that drops every byte: the other piece of compression a package cannot do without.
//
// The allocator is set up as vesker sets it up (platform_posix.cpp), so that deflate's state
// is reused from file to file rather than faulted in afresh.
//
// On standard output it prints the totals and the largest file with its compressed length,
// from which the benchmark takes the memory bound.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/package_format.h"
#include "compiler/platform.h"

namespace {

struct Totals {
  uint64_t files = 0;
  uint64_t input = 0;
  uint64_t stored = 0;  // what the data area would hold
  uint64_t largest = 0;
  uint64_t largest_compressed = 0;
  uint32_t checksums = 0;  // printed, so that no checksum is left uncomputed
};

// The output of the --index run: takes every byte and keeps none.
class NullFile : public vesk::File {
 public:
  bool GetSize(uint64_t* size, std::string*) override {
    *size = 0;
    return true;
  }
  bool GetPosition(uint64_t* position, std::string*) override {
    *position = 0;
    return true;
  }
  bool SeekToStart(std::string*) override { return true; }
  bool Truncate(uint64_t, std::string*) override { return true; }
  bool Read(void*, uint32_t, uint32_t* count, std::string*) override {
    *count = 0;
    return true;
  }
  bool Write(const void*, uint32_t, std::string*) override { return true; }
  std::unique_ptr<vesk::MappedView> MapReadOnly(uint64_t) override { return nullptr; }
};

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool IsFilesHeader(const std::string& line) {
  if (line.size() != 7 || line.front() != '[' || line.back() != ']') return false;
  std::string name = line.substr(1, 5);
  for (char& c : name) c = static_cast<char>(c & ~0x20);
  return name == "FILES";
}

void Pack(const std::string& path, vesk::FileEntry& entry, Totals& totals) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) std::exit(1);
  const auto n = static_cast<uint32_t>(st.st_size);
  uint32_t length = n;
  if (n != 0) {
    void* view = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) std::exit(1);
    const auto* bytes = static_cast<const uint8_t*>(view);
    uint32_t room = vesk::BlockBound(n);
    auto* block = static_cast<uint8_t*>(std::malloc(room));
    if (block == nullptr) std::exit(1);
    if (vesk::CompressBlock(block, &room, bytes, n) == 0 && room < n) {
      length = room;
      entry.compressed = 1;
      entry.checksum = vesk::EntryChecksum(bytes, n);
      totals.checksums ^= entry.checksum;
    }
    if (n > totals.largest) {
      totals.largest = n;
      totals.largest_compressed = room;
    }
    std::free(block);
    munmap(view, n);
  }
  close(fd);
  entry.offset = vesk::kHeaderSize + totals.stored;
  entry.size = n;
  entry.storedSize = length;
  ++totals.files;
  totals.input += n;
  totals.stored += length;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_index = argc == 3 && std::string(argv[1]) == "--index";
  if (argc != 2 && !with_index) {
    std::fprintf(stderr, "usage: vesk_floor [--index] <project.hhp>\n");
    return 2;
  }
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  const std::string project = argv[argc - 1];
  std::ifstream in(project, std::ios::binary);
  if (!in) {
    std::perror(project.c_str());
    return 1;
  }
  const size_t slash = project.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : project.substr(0, slash);

  Totals totals;
  std::vector<vesk::FileEntry> entries;
  uint8_t topic[vesk::kTopicFieldSize] = {};
  bool in_files = false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      in_files = IsFilesHeader(line);
      continue;
    }
    if (!in_files) {
      const std::string key = "Default topic=";
      if (line.compare(0, key.size(), key) == 0) {
        line.copy(reinterpret_cast<char*>(topic), vesk::kTopicFieldSize - 1, key.size());
      }
      continue;
    }
    vesk::FileEntry entry(line);
    for (char& c : line) {
      if (c == '\\') c = '/';
    }
    Pack(folder + "/" + line, entry, totals);
    if (with_index) entries.push_back(std::move(entry));
  }
  if (with_index) {
    NullFile drop;
    uint32_t index_size = 0, index_stored_size = 0;
    std::string err;
    if (!vesk::WriteIndex(entries, drop, topic, vesk::BlockBound, vesk::CompressBlock, &index_size,
                          &index_stored_size, &err)) {
      std::fprintf(stderr, "vesk_floor: %s\n", err.c_str());
      return 1;
    }
    std::printf("index %u index_stored %u\n", index_size, index_stored_size);
  }
  std::printf("files %" PRIu64 " input %" PRIu64 " stored %" PRIu64 " largest %" PRIu64
              " largest_compressed %" PRIu64 " checksums %08x\n",
              totals.files, totals.input, totals.stored, totals.largest, totals.largest_compressed,
              totals.checksums);
  return 0;
}
