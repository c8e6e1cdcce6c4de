// The builder's pieces: the hash against its published vectors, the index stream against
// WriteIndex, the cache's layout and its refusals, and the racy-clean rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "builder/cache.h"
#include "builder/crc.h"
#include "builder/hash.h"
#include "builder/index_stream.h"
#include "compiler/package_format.h"
#include "compiler/platform.h"
#include "tests/package_reader.h"
#include "tests/temp_dir.h"

namespace vesk::build {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  return s;
}

constexpr Sha256::Blocks kBlockFunctions[] = {Sha256::Blocks::kFastest, Sha256::Blocks::kPortable};

// The hash of `input` fed to Update `piece` bytes at a time.
Hash Sha256InPieces(Sha256::Blocks blocks, std::string_view input, size_t piece) {
  Sha256 hasher(blocks);
  for (size_t at = 0; at < input.size(); at += piece) {
    hasher.Update(input.data() + at, std::min(piece, input.size() - at));
  }
  Hash out;
  hasher.Final(out.data());
  return out;
}

// The published examples through both block functions, at once and in pieces that leave the
// buffered tail at every offset.
TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const std::string what = c.input.substr(0, 8) + " (" + std::to_string(c.input.size()) + ")";
    EXPECT_EQ(Hex(HashBytes(c.input.data(), c.input.size()).data(), kHashSize), c.hex) << what;
    for (Sha256::Blocks blocks : kBlockFunctions) {
      for (size_t piece : {SIZE_MAX, size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
        EXPECT_EQ(Hex(Sha256InPieces(blocks, c.input, piece).data(), kHashSize), c.hex)
            << what << ", " << (blocks == Sha256::Blocks::kPortable ? "portable" : "fastest")
            << " blocks, pieces of " << piece;
      }
    }
  }
}

// The SHA instructions give what the portable rounds give, from an unaligned start, on lengths
// either side of where the padding needs a block of its own.
TEST(Sha256Test, BlockFunctionsAgree) {
  std::mt19937 random(7);
  std::string bytes(3 << 20, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 4095u,
                        (1u << 20) + 57u, (3u << 20) - 1u}) {
    const std::string_view input(bytes.data() + 1, length);
    EXPECT_EQ(Sha256InPieces(Sha256::Blocks::kFastest, input, SIZE_MAX),
              Sha256InPieces(Sha256::Blocks::kPortable, input, 1000))
        << length;
  }
}

// A File that keeps what is written to it.
class StringFile : public File {
 public:
  bool GetSize(uint64_t* size, std::string*) override { return *size = bytes.size(), true; }
  bool GetPosition(uint64_t* position, std::string*) override {
    return *position = bytes.size(), true;
  }
  bool SeekToStart(std::string*) override { return false; }
  bool Read(void*, uint32_t, uint32_t*, std::string*) override { return false; }
  bool Write(const void* data, uint32_t size, std::string*) override {
    bytes.append(static_cast<const char*>(data), size);
    return true;
  }
  bool Truncate(uint64_t, std::string*) override { return false; }
  std::unique_ptr<MappedView> MapReadOnly(uint64_t) override { return nullptr; }
  std::string bytes;
};

std::vector<FileEntry> SampleEntries(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<FileEntry> entries;
  uint64_t offset = kHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "d";
    name.append(std::to_string(i % 50)).append("\\page").append(std::to_string(i));
    FileEntry entry(name + ".htm");
    entry.offset = offset;
    entry.size = random() % 50000;
    entry.compressed = static_cast<uint16_t>(random() % 2);
    entry.storedSize = entry.compressed ? entry.size / 3 : entry.size;
    entry.checksum = static_cast<uint32_t>(random());
    offset += entry.storedSize;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Entries whose data moved by `delta` bytes from entry `from` on, as after an edit of it.
void Shift(std::vector<FileEntry>& entries, size_t from, int64_t delta) {
  entries[from].storedSize += delta;
  entries[from].size += delta;
  entries[from].checksum ^= 1;
  for (size_t i = from + 1; i < entries.size(); ++i) entries[i].offset += delta;
}

std::string WithWriteIndex(const std::vector<FileEntry>& entries, const uint8_t* topic,
                           uint32_t* size) {
  StringFile file;
  uint32_t stored = 0;
  std::string err;
  EXPECT_TRUE(WriteIndex(entries, file, topic, BlockBound, CompressBlock, size, &stored, &err));
  return file.bytes;
}

// The folded CRC-32 is zlib's, at every length around its block sizes, from every alignment and
// any CRC before.
TEST(Crc32Test, SameAsZlibs) {
  std::mt19937 random(3);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (size_t at : {0u, 1u, 7u, 15u}) {
    for (size_t size = 0; size < 300; ++size) {
      const uint32_t before = static_cast<uint32_t>(random());
      EXPECT_EQ(Crc32(before, bytes.data() + at, size),
                Crc32Portable(before, bytes.data() + at, size))
          << size << " bytes at " << at;
    }
  }
  for (size_t size : {4096u, 65536u + 3u, (1u << 20) - 1u}) {
    EXPECT_EQ(Crc32(0, bytes.data() + 1, size), Crc32Portable(0, bytes.data() + 1, size)) << size;
  }
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);  // the check value
}

class MemoryStateStore final : public IndexStateStore {
 public:
  bool Read(uint64_t at, uint32_t size, std::string* state) override {
    if (at > bytes.size() || bytes.size() - at < size) return false;
    state->assign(bytes, static_cast<size_t>(at), size);
    return true;
  }
  bool Write(uint64_t at, const std::string& state) override {
    if (at > bytes.size()) return false;
    bytes.resize(std::max<size_t>(bytes.size(), static_cast<size_t>(at) + state.size()));
    bytes.replace(static_cast<size_t>(at), state.size(), state);
    return true;
  }
  void Cut(uint64_t size) override { bytes.resize(std::min<size_t>(bytes.size(), size)); }
  std::string bytes;
};

// The stream made entry by entry, handed to its thread in batches of any size, is WriteIndex's,
// with either compressor.
TEST(IndexStreamTest, SameAsWriteIndex) {
  uint8_t topic[kTopicFieldSize] = "index.htm";
  for (auto kind : {IndexDeflater::Kind::kResumable, IndexDeflater::Kind::kSystem}) {
    for (size_t count : {0u, 1u, 3u, 5000u}) {
      for (size_t batch : {1u, 777u, 65536u}) {
        const std::vector<FileEntry> entries = SampleEntries(count, 5);
        MemoryStateStore store;
        IndexStream stream(topic, &store, batch, kind, 4096);
        for (const FileEntry& entry : entries) stream.Add(entry);
        uint32_t size = 0;
        const std::string expected = WithWriteIndex(entries, topic, &size);
        uint32_t stream_size = 0;
        std::string err;
        ASSERT_TRUE(stream.Finish(&stream_size, &err));
        EXPECT_EQ(stream_size, size) << count << " entries, batches of " << batch;
        const std::vector<uint8_t>& out = stream.compressed();
        EXPECT_EQ(std::string(out.begin(), out.end()), expected)
            << count << " entries, batches of " << batch;
      }
    }
  }
}

TEST(IndexStreamTest, SpacingForTheExpectedIndex) {
  EXPECT_EQ(IndexStream::SpacingFor(0), 16u << 10);
  EXPECT_EQ(IndexStream::SpacingFor(32 * (16 << 10)), 16u << 10);
  EXPECT_EQ(IndexStream::SpacingFor(32 * (16 << 10) + 1), 32u << 10);
  EXPECT_EQ(IndexStream::SpacingFor(9'000'000), 512u << 10);  // 200,000 small files
}

// A stream taken up from the checkpoints of a previous one is WriteIndex's whatever changed, and
// compresses only from the last checkpoint before the first change.
TEST(IndexStreamTest, TakenUpFromAPreviousStream) {
  uint8_t topic[kTopicFieldSize] = "index.htm";
  const std::vector<FileEntry> before = SampleEntries(4000, 7);
  MemoryStateStore first_store;
  IndexStream first(topic, &first_store, 777, IndexDeflater::Kind::kResumable, 8192, 8);
  for (const FileEntry& entry : before) first.Add(entry);
  uint32_t size = 0;
  std::string err;
  ASSERT_TRUE(first.Finish(&size, &err));
  const IndexCheckpoints checkpoints = first.TakeCheckpoints();
  ASSERT_GE(checkpoints.points.size(), 5u);
  ASSERT_LE(checkpoints.points.size(), 8u);  // thinned out as the stream grew
  const std::vector<uint8_t> compressed = first.compressed();

  // How much of the new stream is compressed again.
  enum class Again { kAny, kLastSpacing, kLastTwoSpacings, kHalf, kAll };
  struct Case {
    const char* what;
    std::vector<FileEntry> entries;
    Again again;
    bool damaged_state = false;
    const char* topic = "index.htm";
    size_t damaged_index_at = 0;  // a byte of the previous index changed, if not 0
  };
  std::vector<Case> cases = {
      {"nothing changed", before, Again::kLastSpacing},
      {"the first entry changed", before, Again::kAll},
      {"the middle entry changed", before, Again::kHalf},
      {"the last entry changed", before, Again::kLastSpacing},
      {"entries added", before, Again::kAny},
      {"entries removed", before, Again::kLastSpacing},
      {"the state to go on from damaged", before, Again::kLastTwoSpacings, true},
      {"another topic", before, Again::kAll, false, "other.htm"},
      {"the previous index damaged", before, Again::kHalf, false, "index.htm",
       compressed.size() / 2}};
  Shift(cases[1].entries, 0, 5);
  Shift(cases[2].entries, 2000, -3);
  Shift(cases[3].entries, 3999, 1);
  for (FileEntry& entry : SampleEntries(300, 8)) cases[4].entries.push_back(std::move(entry));
  cases[5].entries.erase(cases[5].entries.begin() + 2500, cases[5].entries.end());
  for (Case& c : cases) {
    uint8_t case_topic[kTopicFieldSize] = {};
    std::strcpy(reinterpret_cast<char*>(case_topic), c.topic);
    for (size_t batch : {1u, 65536u}) {
      IndexResume resume{checkpoints, compressed};
      MemoryStateStore store = first_store;
      if (c.damaged_state) store.bytes[checkpoints.points.back().state_at + 100] ^= 1;
      if (c.damaged_index_at != 0) resume.compressed[c.damaged_index_at] ^= 0x10;
      IndexStream stream(case_topic, &store, batch, IndexDeflater::Kind::kResumable, 8192, 8);
      stream.ResumeFrom(std::move(resume));
      for (const FileEntry& entry : c.entries) stream.Add(entry);
      uint32_t expected_size = 0;
      const std::string expected = WithWriteIndex(c.entries, case_topic, &expected_size);
      uint32_t stream_size = 0;
      ASSERT_TRUE(stream.Finish(&stream_size, &err));
      EXPECT_EQ(stream_size, expected_size) << c.what;
      const std::vector<uint8_t>& out = stream.compressed();
      EXPECT_EQ(std::string(out.begin(), out.end()), expected) << c.what << ", batch " << batch;
      // Compressed again from a checkpoint at most one spacing before the change.
      const uint64_t total = stream_size;
      const uint64_t again = stream.compressed_input();
      const uint64_t spacing = checkpoints.spacing;
      switch (c.again) {
        case Again::kAny:
          break;
        case Again::kLastSpacing:
          EXPECT_LE(again, spacing + 200) << c.what;  // and the changed record
          break;
        case Again::kLastTwoSpacings:  // the checkpoint before is taken
          EXPECT_LE(again, 2 * spacing + 200) << c.what;
          EXPECT_GT(again, spacing) << c.what;
          break;
        case Again::kHalf:
          EXPECT_LE(again, total / 2 + spacing) << c.what;
          EXPECT_GE(again, total / 2 - spacing) << c.what;
          break;
        case Again::kAll:
          EXPECT_EQ(again, total) << c.what;
          break;
      }
      // A stream taken up keeps the checkpoints it went on from (all of them, as many entries
      // as before), and writes none of their states again.
      if (c.again == Again::kLastSpacing) {
        const IndexCheckpoints kept = stream.TakeCheckpoints();
        ASSERT_FALSE(kept.points.empty()) << c.what;
        if (c.entries.size() == before.size()) {
          ASSERT_EQ(kept.points.size(), checkpoints.points.size()) << c.what;
        }
        for (size_t i = 0; i < kept.points.size(); ++i) {
          EXPECT_EQ(kept.points[i].state_at, checkpoints.points[i].state_at) << c.what;
        }
        const IndexCheckpoint& last = kept.points.back();
        EXPECT_EQ(store.bytes, first_store.bytes.substr(0, last.state_at + last.state_size))
            << c.what;
      }
    }
  }
}

CacheContents SampleCache() {
  CacheContents c;
  c.stamp = CurrentStamp();
  c.started_ns = 1'700'000'000'000'000'000;
  c.package = {1, 2, 300, 4, 5};
  PackageHeader header;
  header.SetIndexInfo(200, 2, 400, 50);
  header.Serialize(c.header);
  for (int i = 0; i < 2; ++i) {
    CacheRecord r;
    r.source = "/w/page" + std::to_string(i) + ".htm";
    r.identity = {7, static_cast<uint64_t>(10 + i), 80, 1'600'000'000'000'000'000, 99};
    r.hash = HashBytes(r.source.data(), r.source.size());
    r.size = 80;
    r.offset = 40 + 80 * i;
    r.stored_size = 80;
    c.records.push_back(r);
  }
  return c;
}

TEST(CacheTest, RoundTripAndEveryDamageRefused) {
  const std::string bytes = SerializeCache(SampleCache());
  CacheContents back;
  std::string why;
  ASSERT_TRUE(ParseCache(bytes, &back, &why)) << why;
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[1].source, "/w/page1.htm");
  EXPECT_EQ(back.records[1].identity, SampleCache().records[1].identity);
  EXPECT_EQ(back.records[1].hash, SampleCache().records[1].hash);
  EXPECT_EQ(back.package, SampleCache().package);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(ParseCache(bytes.substr(0, cut), &back, &why)) << "cut at " << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_FALSE(ParseCache(flipped, &back, &why)) << "byte " << at;
  }
}

// The cache written to its file in pieces, its sum taken over them, is the one SerializeCache
// makes whole: records enough for several pieces, and none.
TEST(CacheTest, WrittenInPiecesAsSerialised) {
  test::TempDir dir;
  CacheContents big = SampleCache();
  for (int i = 0; i < 6000; ++i) {
    CacheRecord r = big.records[static_cast<size_t>(i % 2)];
    r.source = "/w/folder" + std::to_string(i % 50) + "/a rather long page name " +
               std::to_string(i) + ".htm";
    big.records.push_back(r);
  }
  CacheContents none = SampleCache();
  none.records.clear();
  for (const CacheContents* contents : {&big, &none}) {
    std::string err;
    ASSERT_TRUE(WriteCache(dir / "out.vesk.cache", *contents, &err)) << err;
    const std::string bytes = test::ReadFileBytes(dir / "out.vesk.cache");
    EXPECT_EQ(bytes, SerializeCache(*contents)) << contents->records.size() << " records";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"out.vesk.cache"});  // no temporary left
  }
}

// A cache is used only with the tool and zlib that wrote it, and only with its own package.
TEST(CacheTest, LoadRefusesForeignCaches) {
  test::TempDir dir;
  const CacheContents good = SampleCache();
  std::string package(300, 'x');
  std::memcpy(package.data(), good.header, kHeaderSize);
  const std::string package_path = dir / "out.vesk";
  dir.Write("out.vesk", package);
  FileIdentity id;
  ASSERT_EQ(StatIdentity(package_path.c_str(), &id), FileKind::kRegular);
  const struct {
    const char* what;
    void (*change)(CacheContents&);
    bool loads;
  } cases[] = {
      {"as written", [](CacheContents&) {}, true},
      {"another zlib", [](CacheContents& c) { c.stamp.zlib = "1.2.11"; }, false},
      {"another tool", [](CacheContents& c) { c.stamp.tool = "0.0.1"; }, false},
      {"another package", [](CacheContents& c) { c.package.inode ^= 1; }, false},
      {"another header", [](CacheContents& c) { c.header[24] ^= 1; }, false},
      {"a record past the data", [](CacheContents& c) { c.records[1].stored_size = 200; }, false},
      {"an unfinished package", [](CacheContents& c) { std::memset(c.header + 16, 0, 8); }, false},
  };
  for (const auto& c : cases) {
    CacheContents contents = good;
    contents.package = id;
    c.change(contents);
    std::string err;
    ASSERT_TRUE(WriteCache(dir / "out.vesk.cache", contents, &err)) << err;
    std::string why;
    EXPECT_EQ(PreviousBuild::Load(dir / "out.vesk.cache", package_path.c_str(), &why) != nullptr,
              c.loads)
        << c.what << ": " << why;
  }
}

// Sources whose times fall within the racy window of the build that recorded them are hashed
// again; older ones are believed by their identity.
TEST(CacheTest, RacilyCleanSources) {
  test::TempDir dir;
  CacheContents contents = SampleCache();
  const int64_t start = contents.started_ns;
  const struct {
    int64_t modified;
    int64_t changed;
    bool racy;
  } cases[] = {
      {start - 10 * kRacyWindowNs, start - 10 * kRacyWindowNs, false},
      {start - kRacyWindowNs - 1, start - kRacyWindowNs - 1, false},
      {start - kRacyWindowNs, start - 10 * kRacyWindowNs, true},
      {start - 10 * kRacyWindowNs, start - kRacyWindowNs / 2, true},
      {start + 5, start + 5, true},
  };
  std::string package(300, 'x');
  std::memcpy(package.data(), contents.header, kHeaderSize);
  dir.Write("out.vesk", package);
  ASSERT_EQ(StatIdentity((dir / "out.vesk").c_str(), &contents.package), FileKind::kRegular);
  for (const auto& c : cases) {
    contents.records[0].identity.modified_ns = c.modified;
    contents.records[0].identity.changed_ns = c.changed;
    std::string err;
    ASSERT_TRUE(WriteCache(dir / "out.vesk.cache", contents, &err));
    std::string why;
    auto previous = PreviousBuild::Load(dir / "out.vesk.cache", (dir / "out.vesk").c_str(), &why);
    ASSERT_NE(previous, nullptr) << why;
    const CacheRecord* record = previous->Find(0, contents.records[0].source);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(previous->Racy(*record), c.racy) << c.modified << " " << c.changed;
    EXPECT_EQ(previous->Find(0, "/w/page1.htm"), previous->Find(1, "/w/page1.htm"));
    EXPECT_EQ(previous->Find(0, "/w/other.htm"), nullptr);
  }
}

// The states of a rebuild reach their file only at Save: until then the file is the previous
// build's (a FILES line may name it), while the states written read back; Save puts them behind
// the states kept and cuts what lies past them.
TEST(IndexStateFileTest, WrittenOnlyAtSave) {
  test::TempDir dir;
  const std::string path = dir / "out.vesk.cache.states";
  dir.Write("out.vesk.cache.states", "kept" + std::string(100, 'o'));
  IndexStateFile states(path);
  std::string state;
  ASSERT_TRUE(states.Read(0, 4, &state));
  EXPECT_EQ(state, "kept");
  ASSERT_TRUE(states.Write(4, "first"));
  ASSERT_TRUE(states.Write(9, "second"));
  EXPECT_FALSE(states.Write(40, "a gap"));
  states.Cut(15);
  EXPECT_EQ(test::ReadFileBytes(path), "kept" + std::string(100, 'o'));
  ASSERT_TRUE(states.Read(9, 6, &state));
  EXPECT_EQ(state, "second");
  ASSERT_TRUE(states.Save());
  EXPECT_EQ(test::ReadFileBytes(path), "keptfirstsecond");

  IndexStateFile fresh(dir / "none.states");  // no file before: made at Save
  ASSERT_TRUE(fresh.Write(0, "only"));
  fresh.Cut(4);
  ASSERT_TRUE(fresh.Save());
  EXPECT_EQ(test::ReadFileBytes(dir / "none.states"), "only");
}

}  // namespace
}  // namespace vesk::build
