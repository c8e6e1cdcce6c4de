/*
 * Keeps what one build leaves for the next: a cache file of sources, hashes and places in the
 * package, and a second file of index compressor states. Writer and Reader fix the byte layout,
 * which SerializeCache, ParseCache and CacheWriter share. CacheWriter fills a temporary in two
 * steps, carrying one CRC-32 across both, then renames it over the old cache. PreviousBuild::Load
 * hands out a build only once the sum, versions, record bounds and package all agree, and its
 * other methods rely on that. IndexStateFile holds new states in memory until Save, so the
 * previous file stays whole till then.
 */
#include "builder/cache.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "builder/crc.h"
#include "builder/output_target.h"
#include "format/byte_order.h"
#include "format/version.h"
#include "os/whole_file.h"

namespace vesk::build {

namespace {

// A changed layout needs a changed magic: an old file's sum would still match, and its bytes would
// be read into the wrong fields.
constexpr char kMagic[8] = {'V', 'E', 'S', 'K', 'B', 'L', 'D', '5'};
// The cache ends with the CRC-32 of what comes before it: damage, not forgery, is what it finds
// (whoever can write the cache can write its sum), at a tenth of a SHA-256's cost
// (docs/performance.md).
constexpr size_t kSumSize = 4;
constexpr size_t kDrainSize = 256 << 10;
constexpr size_t kIdentitySize = 40;
// A record's bytes without its source text, in PutRecord's order; the leading 2 is the text's
// length. With a 32-byte hash this is 108. ParseCache divides by it to bound the record count, so
// a value above the real size would refuse good caches.
constexpr size_t kRecordFixedSize = 2 + kIdentitySize + kHashSize + 8 + 8 + 8 + 2 + 4 + 4;
// Must follow PutCheckpoint field by field, as ParseCache bounds the number of checkpoints with
// it: 68 with a 32-byte hash.
constexpr size_t kCheckpointSize = 8 + kHashSize + 8 + 4 + 8 + 4 + 4;

// Writes into a buffer made large enough beforehand (Reserve): no growth, no copies.
class Writer {
 public:
  void Reserve(size_t n) { out_.reserve(n); }
  void Bytes(const void* data, size_t n) { out_.append(static_cast<const char*>(data), n); }
  // Numbers are stored low byte first whatever the host's order, as Reader::Get expects.
  void U16(uint16_t v) {
    uint8_t b[2];
    PutLe16(b, v);
    Bytes(b, sizeof b);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    Bytes(b, sizeof b);
  }
  void U64(uint64_t v) {
    uint8_t b[8];
    PutLe64(b, v);
    Bytes(b, sizeof b);
  }
  // The length goes first in two bytes and no terminator follows, so Reader::Text knows how much
  // to take.
  void Text(const std::string& text) {
    U16(static_cast<uint16_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  // Five 64-bit fields in the order Reader::Id takes them. The signed times pass through unsigned
  // and are cast back there, so a time before 1970 survives.
  void Id(const FileIdentity& id) {
    uint8_t b[kIdentitySize];
    PutLe64(b, id.device);
    PutLe64(b + 8, id.inode);
    PutLe64(b + 16, id.size);
    PutLe64(b + 24, static_cast<uint64_t>(id.modified_ns));
    PutLe64(b + 32, static_cast<uint64_t>(id.changed_ns));
    Bytes(b, sizeof b);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Every read is checked against the end; the first failure sticks.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  // The result points into the caller's bytes, which must outlive it. Comparing n with what is
  // left, rather than at_ + n with the size, cannot overflow, since at_ never passes the end.
  // After a failure even Take(0) gives nullptr.
  const uint8_t* Take(size_t n) {
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return nullptr;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at_);
    at_ += n;
    return p;
  }
  uint16_t U16() { return Get(2); }
  uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
  uint64_t U64() { return Get(8); }
  // A length that could not be read comes back as 0, but Take still gives nullptr then, so the
  // text is empty and ok() is false.
  std::string Text() {
    const uint16_t n = U16();
    const uint8_t* p = Take(n);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
  }
  FileIdentity Id() {
    FileIdentity id;
    id.device = U64();
    id.inode = U64();
    id.size = U64();
    id.modified_ns = static_cast<int64_t>(U64());
    id.changed_ns = static_cast<int64_t>(U64());
    return id;
  }

 private:
  // Builds the value from its highest byte down: 2C 01 gives 0x01, then 0x012C, which is 300. A
  // failed read gives 0, so callers may read several fields and test ok() once.
  uint64_t Get(int n) {
    const uint8_t* p = Take(static_cast<size_t>(n));
    uint64_t v = 0;
    for (int i = n - 1; p != nullptr && i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

void PutRecord(Writer& w, const CacheRecord& r) {
  w.Text(r.source);
  w.Id(r.identity);
  w.Bytes(r.hash.data(), kHashSize);
  w.U64(r.size);
  w.U64(r.offset);
  w.U64(r.stored_size);
  w.U16(r.compressed);
  w.U32(r.checksum);
  w.U32(r.data_crc);
}

// Reads in PutRecord's order; the two must change together. Only the hash needs a null check on
// the way, as memcpy must not get nullptr. On failure the record is left partly filled.
bool GetRecord(Reader& r, CacheRecord* record) {
  record->source = r.Text();
  record->identity = r.Id();
  const uint8_t* hash = r.Take(kHashSize);
  if (hash != nullptr) std::memcpy(record->hash.data(), hash, kHashSize);
  record->size = r.U64();
  record->offset = r.U64();
  record->stored_size = r.U64();
  record->compressed = r.U16();
  record->checksum = r.U32();
  record->data_crc = r.U32();
  return r.ok();
}

void PutCheckpoint(Writer& w, const IndexCheckpoint& p) {
  w.U64(p.input);
  w.Bytes(p.input_hash.data(), kHashSize);
  w.U64(p.output);
  w.U32(p.output_crc);
  w.U64(p.state_at);
  w.U32(p.state_size);
  w.U32(p.state_crc);
}

bool GetCheckpoint(Reader& r, IndexCheckpoint* point) {
  point->input = r.U64();
  const uint8_t* input_hash = r.Take(kHashSize);
  if (input_hash != nullptr) std::memcpy(point->input_hash.data(), input_hash, kHashSize);
  point->output = r.U64();
  point->output_crc = r.U32();
  point->state_at = r.U64();
  point->state_size = r.U32();
  point->state_crc = r.U32();
  return r.ok();
}

bool Fail(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

// The records must lie within the data area of the package the header describes.
bool RecordsFitPackage(const CacheContents& c, std::string* why) {
  // The index follows the data, so its offset is the data's end. One still below the header's size
  // means that the package was not finished.
  const uint64_t index_offset = GetLe64(c.header + header_field::kIndexOffsetAt);
  if (GetLe32(c.header) != kPackageMagic || index_offset < kHeaderSize) {
    return Fail(why, "the cache describes no finished package");
  }
  for (const CacheRecord& r : c.records) {
    // The offset is checked first so that the subtraction cannot wrap. With the index at 200, a
    // record at 120 may store at most 80 bytes. A file stored uncompressed must also take exactly
    // its own size.
    if (r.offset < kHeaderSize || r.offset > index_offset ||
        r.stored_size > index_offset - r.offset || r.compressed > 1 ||
        (r.compressed == 0 && r.stored_size != r.size)) {
      return Fail(why, "a record lies outside the package's data");
    }
  }
  return true;
}

}  // namespace

// zlibVersion() names the library in use at run time, not the header compiled against; another
// version may compress the same bytes differently.
CacheStamp CurrentStamp() { return {kVersion, zlibVersion()}; }

namespace {

// The cache is written in two parts, so that the first, most of it, can be written before the
// package is finished: the stamp, the build's start and the records; then the package's
// identity and header, the index's checkpoints and the sum of everything before it.
//
// `drain`, when given, takes the first part's bytes each time they reach kDrainSize (those
// left at the end stay in `w`): the records are written out in pieces, never held whole (30 MB
// for 200,000 files).
bool PutFirstPart(Writer& w, const CacheContents& c,
                  const std::function<bool(const std::string&)>& drain) {
  if (drain) {
    // The size is tested only after a whole record is put, so the buffer needs room past
    // kDrainSize for the record that crosses it.
    w.Reserve(kDrainSize + (64 << 10));
  } else {
    size_t size = sizeof kMagic + 2 + c.stamp.tool.size() + 2 + c.stamp.zlib.size() + 8 + 4;
    for (const CacheRecord& r : c.records) size += kRecordFixedSize + r.source.size();
    w.Reserve(size);
  }
  w.Bytes(kMagic, sizeof kMagic);
  w.Text(c.stamp.tool);
  w.Text(c.stamp.zlib);
  w.U64(static_cast<uint64_t>(c.started_ns));
  // The count precedes the records, so the list must be complete before the first byte is written.
  w.U32(static_cast<uint32_t>(c.records.size()));
  for (const CacheRecord& r : c.records) {
    PutRecord(w, r);
    if (drain && w.out().size() >= kDrainSize) {
      if (!drain(w.out())) return false;
      w.out().clear();
    }
  }
  return true;
}

// Without the sum.
void PutSecondPart(Writer& w, const CacheContents& c) {
  w.Reserve(kIdentitySize + kHeaderSize + 8 + 4 + c.index.points.size() * kCheckpointSize +
            kSumSize);
  w.Id(c.package);
  w.Bytes(c.header, kHeaderSize);
  w.U64(c.index.spacing);
  w.U32(static_cast<uint32_t>(c.index.points.size()));
  for (const IndexCheckpoint& p : c.index.points) PutCheckpoint(w, p);
}

}  // namespace

// Gives the same bytes as WriteCache puts in its file. Without a drain the first part cannot fail,
// so its result is not looked at.
std::string SerializeCache(const CacheContents& c) {
  Writer first;
  PutFirstPart(first, c, nullptr);
  Writer second;
  PutSecondPart(second, c);
  std::string& out = first.out();
  out += second.out();
  uint8_t sum[kSumSize];
  PutLe32(sum, Crc32(0, out.data(), out.size()));
  out.append(reinterpret_cast<const char*>(sum), sizeof sum);
  // `out` refers to a string inside `first`, so a plain return would copy the whole cache.
  return std::move(out);
}

// The sum is checked before any field is read. On failure `c` may be partly filled and must not be
// used. The size test comes first because the body's length is found by subtraction.
bool ParseCache(std::string_view bytes, CacheContents* c, std::string* why) {
  if (bytes.size() < sizeof kMagic + kSumSize ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return Fail(why, "not a build cache");
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kSumSize);
  if (Crc32(0, body.data(), body.size()) !=
      GetLe32(reinterpret_cast<const uint8_t*>(bytes.data() + body.size()))) {
    return Fail(why, "the cache is damaged");
  }
  Reader r(body.substr(sizeof kMagic));
  c->stamp.tool = r.Text();
  c->stamp.zlib = r.Text();
  c->started_ns = static_cast<int64_t>(r.U64());
  const uint32_t count = r.U32();
  // Bounds the count before resize allocates for it: a body of 1080 bytes cannot hold more than 10
  // records of 108 bytes, so a larger count is refused at once.
  if (!r.ok() || count > body.size() / kRecordFixedSize) return Fail(why, "the cache is damaged");
  c->records.resize(count);
  for (CacheRecord& record : c->records) {
    if (!GetRecord(r, &record)) return Fail(why, "the cache is damaged");
  }
  c->package = r.Id();
  const uint8_t* header = r.Take(kHeaderSize);
  if (header != nullptr) std::memcpy(c->header, header, kHeaderSize);
  c->index.spacing = r.U64();
  const uint32_t points = r.U32();
  if (!r.ok() || points > body.size() / kCheckpointSize) return Fail(why, "the cache is damaged");
  c->index.points.resize(points);
  for (IndexCheckpoint& point : c->index.points) {
    if (!GetCheckpoint(r, &point)) return Fail(why, "the cache is damaged");
  }
  // Bytes left over mean that the layout was not the one read here, so they refuse the cache too.
  return r.AtEnd() || Fail(why, "the cache is damaged");
}

// Returns nullptr with the reason in `why` when the cache cannot be used. The cheaper checks on
// the cache itself come before the package is opened.
std::unique_ptr<PreviousBuild> PreviousBuild::Load(const std::string& cache_path,
                                                   const char* package_path, std::string* why) {
  std::string bytes;
  std::string err;
  if (!ReadWholeFile(cache_path.c_str(), &bytes, &err)) {
    *why = "no cache";
    return nullptr;
  }
  auto build = std::unique_ptr<PreviousBuild>(new PreviousBuild);
  CacheContents& c = build->contents_;
  if (!ParseCache(bytes, &c, why)) return nullptr;
  const CacheStamp now = CurrentStamp();
  if (c.stamp.tool != now.tool || c.stamp.zlib != now.zlib) {
    *why = "the cache was written by another tool or zlib version";
    return nullptr;
  }
  // This measures the records against the header copy in the cache; the memcmp below ties that
  // copy to the real package, so the bounds hold for it as well.
  if (!RecordsFitPackage(c, why)) return nullptr;
  // The identity and header are read through the same open file that ReadData and TakeIndexResume
  // use later, so what was checked is what they read.
  build->package_ = OpenReadOnly(package_path, &err);
  FileIdentity package;
  uint8_t header[kHeaderSize];
  if (build->package_ == nullptr || !build->package_->Identify(&package) ||
      !(package == c.package) || !build->package_->ReadAt(0, header, kHeaderSize, &err) ||
      std::memcmp(header, c.header, kHeaderSize) != 0) {
    *why = "the package is not the one the cache was written for";
    return nullptr;
  }
  return build;
}

// Tries the source's place in the list first, which hits when the list is as it was up to there.
// Otherwise it looks the name up in a map made on the first miss; nullptr means that the previous
// build had no such source.
const CacheRecord* PreviousBuild::Find(size_t place, const std::string& source) const {
  if (place < contents_.records.size() && contents_.records[place].source == source) {
    return &contents_.records[place];
  }
  {
    // Threads may miss at the same time: the first makes the map and the others wait. It does not
    // change afterwards, and each reader has passed through this lock, so the lookup below needs
    // none.
    MutexLock lock(by_source_mutex_);
    if (!by_source_made_) {
      by_source_.reserve(contents_.records.size());
      for (size_t i = 0; i < contents_.records.size(); ++i) {
        by_source_.emplace(contents_.records[i].source, i);
      }
      by_source_made_ = true;
    }
  }
  const auto it = by_source_.find(source);
  return it == by_source_.end() ? nullptr : &contents_.records[it->second];
}

// A file written so close to the build's start may have changed again without its times showing
// it. The edge counts as racy: a time exactly kRacyWindowNs before the start does, one nanosecond
// earlier does not. Times after the start count too.
bool PreviousBuild::Racy(const CacheRecord& record) const {
  const int64_t since = contents_.started_ns - kRacyWindowNs;
  return record.identity.modified_ns >= since || record.identity.changed_ns >= since;
}

// `at` counts from the start of the record's stored bytes. The range is not checked against
// stored_size here, so the caller must keep within it.
bool PreviousBuild::ReadData(const CacheRecord& record, uint64_t at, void* buffer, uint32_t size,
                             std::string* err) {
  return package_->ReadAt(record.offset + at, buffer, size, err);
}

// Moves the checkpoints out, so it is to be called once. With no checkpoints, no stored index or a
// failed read it gives an empty resume, never a half-filled buffer.
IndexResume PreviousBuild::TakeIndexResume() {
  IndexResume resume;
  const uint32_t stored = GetLe32(contents_.header + header_field::kIndexStoredSizeAt);
  resume.compressed.resize(stored);
  std::string err;
  if (contents_.index.points.empty() || stored == 0 ||
      !package_->ReadAt(GetLe64(contents_.header + header_field::kIndexOffsetAt),
                        resume.compressed.data(), stored, &err)) {
    return IndexResume();
  }
  resume.checkpoints = std::move(contents_.index);
  return resume;
}

std::string StatesPath(const std::string& cache_path) { return cache_path + ".states"; }

IndexStateFile::~IndexStateFile() {
  if (file_ != nullptr) std::fclose(file_);
}

// States written since the last Save come from memory, others from the file. After "first" at 4
// and "second" at 9, memory holds 11 bytes from 4; a read of 6 at 9 starts 5 in, and 5 <= 11 - 6,
// so memory serves it.
bool IndexStateFile::Read(uint64_t at, uint32_t size, std::string* state) {
  if (!written_.empty() && at >= written_at_ && size <= written_.size() &&
      at - written_at_ <= written_.size() - size) {
    state->assign(written_, static_cast<size_t>(at - written_at_), size);
    return true;
  }
  if (file_ == nullptr) file_ = std::fopen(path_.c_str(), "rb");
  state->resize(size);
  // fseek takes a long, which has 32 bits on some platforms, so a larger offset fails here instead
  // of being cut short.
  return file_ != nullptr && at <= LONG_MAX &&
         std::fseek(file_, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(state->data(), 1, size, file_) == size;
}

// What is written stays one unbroken run from written_at_, which the first write sets. A write may
// overlap the run or join its end, but one before it or past a gap is refused: with 11 bytes from
// 4, offset 15 is the last allowed.
bool IndexStateFile::Write(uint64_t at, const std::string& state) {
  if (written_.empty()) written_at_ = at;
  if (at < written_at_ || at - written_at_ > written_.size()) return false;
  const auto from = static_cast<size_t>(at - written_at_);
  written_.resize(std::max(written_.size(), from + state.size()));
  written_.replace(from, state.size(), state);
  return true;
}

// Only noted here; the file keeps its length until Save.
void IndexStateFile::Cut(uint64_t size) {
  cut_ = true;
  cut_size_ = size;
}

bool IndexStateFile::Save() {
  // The reading stream may hold old bytes in its buffer; closing it makes the next Read open the
  // file anew.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bool saved = true;
  if (!written_.empty()) {
    // "r+b" keeps the states in front of written_at_. "w+b" would empty the file, so it is tried
    // only when the first open fails, as when there is no file yet.
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    if (file == nullptr) file = std::fopen(path_.c_str(), "w+b");
    saved = file != nullptr && written_at_ <= LONG_MAX &&
            std::fseek(file, static_cast<long>(written_at_), SEEK_SET) == 0 &&
            std::fwrite(written_.data(), 1, written_.size(), file) == written_.size();
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
    if (file != nullptr && std::fclose(file) != 0) saved = false;
    // Dropped even when the write failed, so a second Save does not try it again.
    written_ = std::string();
  }
  std::error_code ignored;  // states past the end are never read; cutting them only saves room
  if (saved && cut_) std::filesystem::resize_file(path_, cut_size_, ignored);
  return saved;
}

CacheWriter::CacheWriter(const std::string& cache_path)
    : path_(cache_path), temp_(TemporaryPath(cache_path)) {}

bool CacheWriter::Put(const std::string& bytes, std::string* err) {
  // The CRC goes on from the last piece's value, so the result is that of all pieces joined,
  // wherever they were split.
  sum_ = Crc32(sum_, bytes.data(), bytes.size());
  if (temp_.Write(bytes.data(), bytes.size(), err)) return true;
  *err = "the cache could not be written";
  return false;
}

bool CacheWriter::WriteFirstPart(const CacheContents& contents, std::string* err) {
  if (!temp_.Create(err)) return false;
  Writer w;
  // The drain takes the full pieces; the last Put writes what is left in the buffer below
  // kDrainSize.
  return PutFirstPart(w, contents, [&](const std::string& bytes) { return Put(bytes, err); }) &&
         Put(w.out(), err);
}

// Comes after a successful WriteFirstPart, whose running sum it continues. Records changed in
// between do not reach the file; the package's identity, header and checkpoints are taken only
// now.
bool CacheWriter::Finish(const CacheContents& contents, std::string* err) {
  if (temp_.path().empty()) return false;
  Writer w;
  PutSecondPart(w, contents);
  uint8_t sum[kSumSize];
  // Taken before the sum's own bytes are appended, since ParseCache leaves them out as well.
  PutLe32(sum, Crc32(sum_, w.out().data(), w.out().size()));
  w.Bytes(sum, sizeof sum);
  if (!temp_.Write(w.out().data(), w.out().size(), err) || !temp_.Close(err)) {
    *err = "the cache could not be written";
    temp_.Remove();
    return false;
  }
  // The cache's own name is given only to a file written and closed in full, so a failure before
  // this leaves the old cache in place.
  return temp_.RenameOver(path_.c_str(), err);
}

bool WriteCache(const std::string& cache_path, const CacheContents& contents, std::string* err) {
  CacheWriter writer(cache_path);
  return writer.WriteFirstPart(contents, err) && writer.Finish(contents, err);
}

}  // namespace vesk::build
