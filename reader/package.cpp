// Opening a package: where it lies in the file, its header, its index and its entries; finding
// and reading entries.
#include "reader/package.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "format/byte_order.h"
#include "format/package_layout.h"
#include "reader/fault_text.h"
#include "reader/index.h"
#include "reader/inflate.h"
#include "reader/names.h"
#include "reader/pe_resource.h"

namespace vesk::reader {

namespace {

// Stored bytes are handed to a sink in pieces a size_t can always count.
constexpr uint64_t kMaxPiece = 1u << 30;
// Bounds only the reservation made ahead of reading, never the size of entry that can be read.
constexpr uint64_t kMaxReserve = 1u << 30;

// The test is made on the room left above a, which cannot wrap. With a = UINT64_MAX - 5 and b =
// 10, 10 > 5, so the sum stays at UINT64_MAX instead of wrapping round to 4.
uint64_t AddSaturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Finds the package in the file: the whole file, or RCDATA 1 of an image.
bool Locate(const ByteSource& bytes, ResourcePlace* place, bool* in_image, std::string* err) {
  *in_image = LooksLikeImage(bytes.data(), bytes.size());
  // The choice is final: a file taken for an image is never retried as a bare package when the
  // resource search fails, and the search's own message is kept.
  if (*in_image) return FindPackageResource(bytes.data(), bytes.size(), place, err);
  place->offset = 0;
  place->size = bytes.size();
  return true;
}

// The first four bytes as text, the unprintable ones as \xNN.
std::string Quoted4(const uint8_t* at) {
  std::string text = "\"";
  for (int i = 0; i < 4; ++i) {
    if (at[i] >= 0x20 && at[i] < 0x7f) {
      text += static_cast<char>(at[i]);
    } else {
      const char digits[] = "0123456789abcdef";
      // The high half of the byte picks the first digit and the low half the second: 0x1f gives
      // digits[1] and digits[15], so \x1f.
      text += {'\\', 'x', digits[at[i] >> 4], digits[at[i] & 15]};
    }
  }
  return text + "\"";
}

// The size is tested first because the magic, the quoted bytes and, later in Open, the header are
// all read from `at` with no further check.
bool CheckMagic(const uint8_t* at, uint64_t size, bool in_image, std::string* err) {
  const std::string what = in_image ? "image: RCDATA 1 is not a package: " : "not a package: ";
  if (size < kHeaderSize) {
    *err = what + Dec(size) + " bytes, less than the 40-byte header";
    return false;
  }
  if (GetLe32(at + header_field::kMagicAt) != kPackageMagic) {
    *err = what + "it starts with " + Quoted4(at) + ", not \"PGCF\"";
    return false;
  }
  return true;
}

}  // namespace

const char* StateName(State state) {
  switch (state) {
    case State::kComplete:
      return "complete";
    case State::kUnfinished:
      return "unfinished";
    case State::kDamaged:
      // Leaving the switch here gives the final return, which also answers for a value outside the
      // enum.
      break;
  }
  return "damaged";
}

// Only errors from the second Open get the path put in front; those of OpenFileBytes are passed on
// as they come, since they already name it ("open missing.vesk: ...").
std::unique_ptr<Package> Package::Open(const std::string& path, std::string* err) {
  std::shared_ptr<const ByteSource> bytes = OpenFileBytes(path, err);
  if (bytes == nullptr) return nullptr;
  std::unique_ptr<Package> package = Open(std::move(bytes), err);
  if (package == nullptr) *err = path + ": " + *err;
  return package;
}

// Faults take two routes. Whatever prevents reading the header, and an index over the limit,
// returns nullptr with `err` set; everything found after that is collected in faults_, and the
// package still opens.
std::unique_ptr<Package> Package::Open(std::shared_ptr<const ByteSource> bytes, std::string* err) {
  if (bytes == nullptr) {
    *err = "no bytes to read";
    return nullptr;
  }
  ResourcePlace place;
  bool in_image = false;
  if (!Locate(*bytes, &place, &in_image, err)) return nullptr;
  // Stays valid after `bytes` is moved below: the move hands over ownership, while the ByteSource
  // itself stays where it is.
  const uint8_t* start = bytes->data() + place.offset;
  if (!CheckMagic(start, place.size, in_image, err)) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Package> package(new Package());
  package->bytes_ = std::move(bytes);
  package->package_offset_ = place.offset;
  package->package_size_ = place.size;
  package->in_image_ = in_image;
  package->header_ = ReadHeader(start);
  if (CheckHeader(package->header_, place.size, &package->faults_)) {
    // Tested before ReadIndex, so that a header claiming a huge index_size is turned down before
    // anything is inflated.
    if (package->header_.index_size > kMaxIndexSize) {
      *err = "the index inflates to " + Dec(package->header_.index_size) +
             " bytes (indexSize), more than the " + Dec(kMaxIndexSize) + " bytes (" +
             Dec(kMaxIndexSize >> 20) + " MiB) a reader holds in memory";
      return nullptr;
    }
    package->ReadIndex();
  }
  package->Settle();
  return package;
}

// Each step needs the one before it, and a failed step leaves its faults in faults_ for Settle.
// The entries' names are views, so index_ must stay unchanged for as long as entries_ is in use.
void Package::ReadIndex() {
  const uint8_t* start = bytes_->data() + package_offset_;
  if (!InflateIndex(start, header_, &index_, &faults_)) return;
  const std::string_view index(index_.get(), header_.index_size);
  if (!ParseIndex(index, header_.entry_count, &default_topic_, &entries_, &faults_)) return;
  CheckEntries(entries_, DataEnd(), &faults_);
  // Entries that CheckEntries found fault with are counted too, so the sizes can be arbitrary and
  // the sums have to saturate.
  for (const Entry& e : entries_) {
    total_size_ = AddSaturating(total_size_, e.size);
    total_stored_size_ = AddSaturating(total_stored_size_, e.stored_size);
  }
}

// Must run after the last fault has been added. With three faults the problem is the first one's
// message followed by " (and 2 more)".
void Package::Settle() {
  if (faults_.empty()) {
    state_ = State::kComplete;
    return;
  }
  state_ = header_.index_offset == 0 ? State::kUnfinished : State::kDamaged;
  problem_ = FaultMessage(faults_.front());
  if (faults_.size() > 1) problem_ += " (and " + Dec(faults_.size() - 1) + " more)";
}

Package::~Package() = default;

uint64_t Package::file_size() const { return bytes_->size(); }
uint64_t Package::total_size() const { return total_size_; }
uint64_t Package::total_stored_size() const { return total_stored_size_; }

// The data area runs up to the index. In a package of 1000 bytes an index_offset of 900 gives 900;
// an offset of 0, or one past 1000, cannot bound the data, so the package's end is used.
uint64_t Package::DataEnd() const {
  const uint64_t index = header_.index_offset;
  return index >= kHeaderSize && index <= package_size_ ? index : package_size_;
}

// The table is built inside a const function that several threads may call, so call_once lets one
// build it while the others wait.
const Entry* Package::Find(std::string_view name) const {
  std::call_once(name_slots_made_, [this] { name_slots_ = BuildNameTable(entries_); });
  return FindInNameTable(name_slots_, entries_, name);
}

// The offset is compared with the end before it is subtracted from it, so end - e.offset cannot
// wrap. With end 900 and offset 880, a stored_size of 20 passes and 21 fails.
bool Package::CheckEntryData(const Entry& e, std::string* err) const {
  const uint64_t end = DataEnd();
  if (e.compressed > 1) {
    *err = "compressed is " + Dec(e.compressed) + ", not 0 or 1";
  } else if (e.offset < kHeaderSize || e.offset > end || e.stored_size > end - e.offset) {
    *err = "data (offset " + Dec(e.offset) + ", storedSize " + Dec(e.stored_size) +
           ") lies outside the data area, 40 to " + Dec(end);
  } else if (e.compressed == 0 && e.stored_size != e.size) {
    *err = "stored, but storedSize " + Dec(e.stored_size) + " differs from size " + Dec(e.size);
  } else {
    return true;
  }
  return false;
}

bool Package::ReadData(const Entry& e, const ChunkSink& sink, std::string* err) const {
  if (!CheckEntryData(e, err)) return false;
  const uint8_t* data = bytes_->data() + package_offset_ + e.offset;
  if (e.compressed == 0) {
    // An entry of 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB; an empty one returns true
    // without calling the sink.
    for (uint64_t done = 0; done < e.stored_size;) {
      const uint64_t piece = e.stored_size - done < kMaxPiece ? e.stored_size - done : kMaxPiece;
      if (!sink(data + done, static_cast<size_t>(piece))) {
        *err = "reading was stopped";
        return false;
      }
      done += piece;
    }
    return true;
  }
  uint32_t checksum = 0;
  const Inflated result = InflateExactly(data, e.stored_size, e.size,
                                         SizeNames{"size", "storedSize"}, sink, &checksum, err);
  // Returns before the offset is appended below, as stopping is the sink's choice and not a fault
  // in the data.
  if (result == Inflated::kStopped) {
    *err = "reading was stopped";
    return false;
  }
  if (result == Inflated::kExactly && checksum == e.checksum) return true;
  if (result == Inflated::kExactly) {
    *err = "checksum " + Hex32(e.checksum) + " does not match the data's " + Hex32(checksum);
  }
  *err += " (data at offset " + Dec(e.offset) + ")";
  return false;
}

bool Package::ReadEntry(const Entry& e, const ChunkSink& sink, std::string* err) const {
  if (ReadData(e, sink, err)) return true;
  *err = EntryLabel(e.number, e.name) + ": " + *err;
  return false;
}

bool Package::ReadEntry(const Entry& e, std::string* out, std::string* err) const {
  out->clear();
  // Checked here as well as in ReadData, because the reservation below is worked out from
  // stored_size before ReadData runs.
  if (!CheckEntryData(e, err)) {
    *err = EntryLabel(e.number, e.name) + ": " + *err;
    return false;
  }
  try {
    // A compressed entry gives at most what its stored bytes could inflate to; beyond a
    // reservation of kMaxReserve the string grows as the bytes come.
    const uint64_t most = e.compressed == 0 ? e.stored_size : e.stored_size * 1032 + 1032;
    // 100 compressed bytes reserve at most 100 * 1032 + 1032 = 104232 bytes, however large a size
    // the entry claims.
    out->reserve(static_cast<size_t>(std::min({e.size, most, kMaxReserve})));
    // When this read fails part way, `out` keeps the bytes that had arrived; the handlers below,
    // which also catch a failed append in the sink, empty it.
    return ReadEntry(
        e,
        [out](const uint8_t* data, size_t size) {
          out->append(reinterpret_cast<const char*>(data), size);
          return true;
        },
        err);
  } catch (const std::bad_alloc&) {
    *err = EntryLabel(e.number, e.name) + ": " + Dec(e.size) + " bytes do not fit in memory";
    out->clear();
    return false;
  } catch (const std::length_error&) {
    *err = EntryLabel(e.number, e.name) + ": " + Dec(e.size) + " bytes do not fit in memory";
    out->clear();
    return false;
  }
}

}  // namespace vesk::reader
