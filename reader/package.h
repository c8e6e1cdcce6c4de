// Reading packages: a .vesk file, or a Windows image that carries one as resource RCDATA 1
// (a prepared launcher copy).
//
// Nothing in the file is trusted: every offset, size and count is checked before it is used,
// and an error says what is wrong and where (field, entry number, offset). A package that can
// be opened at all is one whose header could be read; its state says whether the rest can be
// relied on.
#ifndef VESK_READER_PACKAGE_H_
#define VESK_READER_PACKAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::reader {

// The bytes a package is read from: a read-only mapping of a file, or a buffer in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual const uint8_t* data() const = 0;
  virtual uint64_t size() const = 0;
};

// What a reader holds in memory, whatever the file says. A package whose index inflates to more
// than kMaxIndexSize is refused when opened (the largest projects' indexes are a few MiB; at the
// limit the index and its entry table take about 350 MiB). A package read from a pipe is held
// whole, up to kMaxPipedSize; a larger one must be saved to a file first.
constexpr uint32_t kMaxIndexSize = 128u << 20;
constexpr uint64_t kMaxPipedSize = 512u << 20;

// Maps a regular file, or reads a pipe or socket to its end (refused beyond kMaxPipedSize).
std::shared_ptr<const ByteSource> OpenFileBytes(const std::string& path, std::string* err);
// Takes a buffer that already holds the file's bytes.
std::shared_ptr<const ByteSource> MemoryBytes(std::string bytes);

// The 40-byte header, field by field, as read.
struct Header {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t header_size = 0;
  uint32_t reserved0 = 0;
  uint64_t index_offset = 0;
  uint32_t entry_count = 0;
  uint32_t index_size = 0;
  uint32_t index_stored_size = 0;
  uint32_t reserved1 = 0;
};

// One entry of the index. Offsets are the package's own (relative to its header).
struct Entry {
  uint32_t number = 0;  // place in the index, from 0
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t stored_size = 0;
  uint16_t compressed = 0;
  uint16_t name_length = 0;
  uint32_t checksum = 0;
  std::string_view name;  // the bytes as stored; lives as long as the Package
};

enum class State {
  kComplete,    // header, index and entry table can be relied on
  kUnfinished,  // indexOffset is 0: the build that wrote it did not finish
  kDamaged,     // anything else that breaks what a reader relies on; see problem()
};

const char* StateName(State state);  // "complete", "unfinished", "damaged"

// One thing wrong with a package. `entry` is empty when the fault is not an entry's; `name` is
// also empty for an entry whose name could not be read (its nameLength is out of range).
struct Fault {
  std::optional<uint32_t> entry;
  std::string name;  // the entry's name, empty when `entry` is empty
  std::string fault;
};

// The fault as one line: "entry 3 (pages\\a.htm): offset 1234 overlaps ...", or the fault text
// alone when it is not an entry's ("header: version 0x00010005 is not 0x00010004").
std::string FaultMessage(const Fault& fault);

// Called with the bytes done so far, for progress display.
using ProgressFunction = std::function<void(uint64_t done, uint64_t total)>;
// Receives an entry's bytes in order; returns false to stop.
using ChunkSink = std::function<bool(const uint8_t* data, size_t size)>;

// Once opened, a Package is read-only: its const functions may be called from several threads.
class Package {
 public:
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Opens a .vesk file or an image carrying RCDATA 1. Returns nullptr, with the reason in `err`,
  // when the file cannot be read as a package at all (missing, not a package, an image without
  // RCDATA 1, an index beyond kMaxIndexSize); a package whose header was read but whose rest is
  // damaged opens with state() kDamaged.
  static std::unique_ptr<Package> Open(const std::string& path, std::string* err);
  static std::unique_ptr<Package> Open(std::shared_ptr<const ByteSource> bytes, std::string* err);

  State state() const { return state_; }
  // Why the package is not complete; empty when it is.
  const std::string& problem() const { return problem_; }
  const Header& header() const { return header_; }
  // Bytes of the file, and of the package inside it (the resource's size for an image).
  uint64_t file_size() const;
  // The file's bytes, as read.
  const uint8_t* file_data() const { return bytes_->data(); }
  uint64_t package_size() const { return package_size_; }
  // Where the package starts in the file: 0, or the resource's file offset in an image.
  uint64_t package_offset() const { return package_offset_; }
  bool in_image() const { return in_image_; }

  // Empty unless the index could be read: inflated to exactly indexSize bytes, its tag and topic
  // field sound and every entry's fixed part and name within it. Entries whose fields break a
  // rule (offsets, sizes, flags) are still listed; Verify and problem() say what is wrong.
  std::string_view default_topic() const { return default_topic_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Sum of the entries' sizes and stored sizes.
  uint64_t total_size() const;
  uint64_t total_stored_size() const;

  // The first entry whose name equals `name` as Windows would find the file: '\' and '/' are
  // the same, ASCII letters match without regard to case.
  const Entry* Find(std::string_view name) const;

  // Reads an entry's bytes, inflating a compressed one. Fails, saying why ("entry 3 (a.htm):
  // ..."), when its data lies outside the package's data area, does not inflate to exactly
  // `size` bytes from exactly `storedSize` bytes or fails its checksum; when the sink returns
  // false the read ends with "reading was stopped". A sink may already have received bytes when
  // the data fails later. A stored entry's bytes are handed out as mapped, a compressed one's
  // through a fixed 64 KiB buffer. Entries of a damaged package are read when their own fields
  // allow it, whatever their neighbours say.
  bool ReadEntry(const Entry& entry, const ChunkSink& sink, std::string* err) const;
  bool ReadEntry(const Entry& entry, std::string* out, std::string* err) const;

  // Every check a reader can rely on, and every compressed entry inflated and checksummed
  // (except one whose data overlaps data already inflated: that is an overlap fault already).
  // Returns the faults found; empty for a sound package. The header, index and entry-table
  // faults come first (the ones Open found), then the faults in the entries' data, in index
  // order. `progress` is called after each entry and every few MiB within a large one, with the
  // stored bytes done so far.
  std::vector<Fault> Verify(const ProgressFunction& progress = nullptr) const;

  ~Package();

 private:
  Package() = default;
  void ReadIndex();
  void Settle();  // the state and problem from the faults found
  uint64_t DataEnd() const;
  bool CheckEntryData(const Entry& entry, std::string* err) const;
  // ReadEntry without the entry's name in `err`.
  bool ReadData(const Entry& entry, const ChunkSink& sink, std::string* err) const;
  // (members are the implementation's)
  std::shared_ptr<const ByteSource> bytes_;
  State state_ = State::kDamaged;
  std::string problem_;
  Header header_;
  uint64_t package_offset_ = 0;
  uint64_t package_size_ = 0;
  bool in_image_ = false;
  std::unique_ptr<char[]> index_;  // the inflated index, header().index_size bytes
  std::string_view default_topic_;
  std::vector<Entry> entries_;
  std::vector<Fault> faults_;  // what Open found wrong, in the order found
  uint64_t total_size_ = 0;
  uint64_t total_stored_size_ = 0;
  // Open-addressed hash of the names (entry number + 1), made by the first Find: reading
  // every entry in order, as verify, list and extract do, never needs it.
  mutable std::once_flag name_slots_made_;
  mutable std::vector<uint32_t> name_slots_;
};

// True when two entry names are the same as Windows would find the file.
bool NamesMatch(std::string_view a, std::string_view b);

}  // namespace vesk::reader

#endif  // VESK_READER_PACKAGE_H_
