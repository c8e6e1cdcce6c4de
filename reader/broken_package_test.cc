// Hand-made broken packages, one field or one byte at a time: each must be refused or opened as
// damaged with a fault that names what is wrong and where, and nothing may crash.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "format/package_layout.h"
#include "reader/package.h"
#include "reader/test_package.h"

namespace vesk::reader::test {
namespace {

using Mutation = std::function<void(std::string*)>;

// How far a broken package gets. With kOpenFails there is no package at all; kUnfinished and
// kDamaged open in that state; kDataFault opens as complete, because the tables agree and only
// Verify, by reading the data, finds the fault.
enum class Expect { kOpenFails, kUnfinished, kDamaged, kDataFault };

// One row of a table: the mutation is applied to a fresh copy of the sound package, and Check
// compares the outcome with expect and fault.
struct Case {
  const char* what;
  Mutation mutate;
  Expect expect;
  std::string fault;  // a substring of the Open error or of one fault line
};

// Repetitive lines, which deflate well, so that the entry ends up compressed. The last line is cut
// wherever byte n falls.
std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i)
    s += "<p>Timetable line " + std::to_string(i % 17) + "</p>\n";
  return s.substr(0, n);
}

// Bytes that deflate cannot shrink, so that the entry ends up stored. The fixed seed gives the
// same bytes on each call, which lets separately built Bases agree.
std::string Noise(size_t n) {
  std::mt19937 random(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// index.htm and pages\a.htm compressed, img.bin stored.
const std::vector<TestFile> kFiles = {
    {"index.htm", Text(3000)}, {"pages\\a.htm", Text(2000)}, {"img.bin", Noise(300)}};

// The sound package and the numbers read out of it. The cases work out their broken values and
// expected messages from these, so they need no change when the compressed sizes do.
struct Base {
  // Must stay the first member: the others are initialized from it, in the order of declaration.
  std::string bytes = MakePackage(kFiles);
  std::string index = IndexOf(bytes);
  uint64_t index_offset = Get64(bytes, header_field::kIndexOffsetAt);
  uint32_t index_size = Get32(bytes, header_field::kIndexSizeAt);
  uint32_t index_stored = Get32(bytes, header_field::kIndexStoredSizeAt);
  // Reads eight bytes, so it suits the offset and the two sizes but not the narrower fields such
  // as compressed (2 bytes) or checksum (4).
  uint64_t Field(uint32_t entry, size_t at) const {
    return Get64(index, EntryAt(index, entry) + at);
  }
  uint64_t Offset(uint32_t entry) const { return Field(entry, entry_field::kOffsetAt); }
  uint64_t Stored(uint32_t entry) const { return Field(entry, entry_field::kStoredSizeAt); }
  uint64_t Size(uint32_t entry) const { return Field(entry, entry_field::kSizeAt); }
};

// The mutation runs later, inside Check, so it captures its arguments by value; the builders below
// do the same.
Mutation Header32(size_t at, uint32_t value) {
  return [=](std::string* b) { Put32(b, at, value); };
}
Mutation Header64(size_t at, uint64_t value) {
  return [=](std::string* b) { Put64(b, at, value); };
}
// width is the field's size in bytes: 2 for compressed and nameLength, 4 for checksum, 8 for
// offset and sizes. A wrong width would leave part of the field as it was or write over its
// neighbour.
Mutation Entry(uint32_t number, size_t at, uint64_t value, int width) {
  return [=](std::string* b) { SetEntryField(b, number, at, value, width); };
}
// Unlike the header fields, the index lies deflated in the package, so a change to it has to go
// through RewriteIndex; change sees the inflated bytes.
Mutation Index(std::function<void(std::string*)> change, bool keep_size = false) {
  return [=](std::string* b) { RewriteIndex(b, change, keep_size); };
}

// Faults in the 40-byte header or in how it fits the file. For example, indexOffset raised by 1
// with the stored size unchanged makes the index end one byte past the package. An indexSize of
// 4294967295 is refused from the header alone: deflate gains at most about 1032 to 1, so it would
// take over 4 million stored bytes.
std::vector<Case> HeaderCases(const Base& p) {
  using namespace header_field;
  // The messages print sizes in decimal, so the expected texts are put together from the same
  // numbers.
  const std::string size = std::to_string(p.bytes.size());
  return {
      {"shorter than a header", [](std::string* b) { b->resize(30); }, Expect::kOpenFails,
       "not a package: 30 bytes, less than the 40-byte header"},
      {"magic", [](std::string* b) { (*b)[3] = 'X'; }, Expect::kOpenFails,
       "not a package: it starts with \"PGCX\", not \"PGCF\""},
      {"magic unprintable", [](std::string* b) { (*b)[0] = '\x07'; }, Expect::kOpenFails,
       "not a package: it starts with \"\\x07GCF\", not \"PGCF\""},
      {"version", Header32(kVersionAt, 0x00010005), Expect::kDamaged,
       "header: version 0x00010005 is not 0x00010004"},
      {"headerSize", Header32(kHeaderSizeAt, 41), Expect::kDamaged,
       "header: headerSize 41 is not 40"},
      {"reserved0", Header32(kReserved0At, 1), Expect::kDamaged, "header: reserved0 is 1, not 0"},
      {"reserved1", Header32(kReserved1At, 9), Expect::kDamaged, "header: reserved1 is 9, not 0"},
      {"unfinished", Header64(kIndexOffsetAt, 0), Expect::kUnfinished,
       "header: indexOffset is 0: the package is unfinished"},
      {"indexOffset in the header", Header64(kIndexOffsetAt, 12), Expect::kDamaged,
       "header: indexOffset 12 lies inside the 40-byte header"},
      {"indexOffset past the end", Header64(kIndexOffsetAt, 1ull << 40), Expect::kDamaged,
       "header: indexOffset 1099511627776 lies past the end of the package of " + size + " bytes"},
      {"index runs past the end", Header64(kIndexOffsetAt, p.index_offset + 1), Expect::kDamaged,
       "ends at " + std::to_string(p.bytes.size() + 1) + ", past the end of the package of " +
           size},
      {"truncated file", [](std::string* b) { b->resize(b->size() - 10); }, Expect::kDamaged,
       "past the end of the package of " + std::to_string(p.bytes.size() - 10) + " bytes"},
      {"bytes after the index", [](std::string* b) { *b += "tail"; }, Expect::kDamaged,
       "ends at " + size + ", but the package goes on to " + std::to_string(p.bytes.size() + 4)},
      {"a billion entries", Header32(kEntryCountAt, 1000000000), Expect::kDamaged,
       "header: indexSize " + std::to_string(p.index_size) +
           " is too small for entryCount 1000000000"},
      {"no entries but an index", Header32(kEntryCountAt, 0), Expect::kDamaged,
       "header: indexSize " + std::to_string(p.index_size) + " for 0 entries, expected 0"},
      {"4 GiB index", Header32(kIndexSizeAt, 0xffffffffu), Expect::kDamaged,
       "header: indexSize 4294967295 is more than the index of " + std::to_string(p.index_stored) +
           " bytes could inflate to"},
      {"no stored index", Header32(kIndexStoredSizeAt, 0), Expect::kDamaged,
       "header: indexStoredSize 0 for 3 entries"},
  };
}

// Faults in the index: its stream, its fixed start and its records. Inflated, it begins with an
// 8-byte tag, then 260 bytes of default topic from byte 8. A record has its name at byte 32, so 32
// + 5 in entry 1 hits the backslash of pages\a.htm.
std::vector<Case> IndexCases(const Base& p) {
  using namespace header_field;
  // Here size is the inflated size of the index, not that of the package as in HeaderCases.
  const std::string size = std::to_string(p.index_size);
  return {
      {"index inflates to fewer bytes", Header32(kIndexSizeAt, p.index_size + 20), Expect::kDamaged,
       "index: inflates to " + size + " bytes, indexSize says " +
           std::to_string(p.index_size + 20) + " (index at offset " +
           std::to_string(p.index_offset) + ")"},
      {"index inflates to more bytes", Header32(kIndexSizeAt, p.index_size - 1), Expect::kDamaged,
       "index: inflates to more than its indexSize of " + std::to_string(p.index_size - 1)},
      {"index not deflate", [=](std::string* b) { (*b)[p.index_offset] = 7; }, Expect::kDamaged,
       "index: not a valid deflate stream at byte"},
      {"index stream ends early",
       [](std::string* b) {
         *b += '\0';
         // The stored size grows with the appended byte, so the index still ends where the package
         // does. The header check passes, and the spare byte is left for the inflater to notice.
         Put32(b, kIndexStoredSizeAt, Get32(*b, kIndexStoredSizeAt) + 1);
       },
       Expect::kDamaged,
       "index: the deflate stream ends after " + std::to_string(p.index_stored) +
           " of its indexStoredSize of " + std::to_string(p.index_stored + 1) + " bytes"},
      {"index stream cut off",
       [](std::string* b) {
         b->resize(b->size() - 2);
         // Lowered by the same two bytes; otherwise the header would be blamed for an index past
         // the end of the package, as in the truncated file case.
         Put32(b, kIndexStoredSizeAt, Get32(*b, kIndexStoredSizeAt) - 2);
       },
       Expect::kDamaged, "index: the deflate stream is cut off"},
      {"tag", Index([](std::string* i) { (*i)[5] = 'Z'; }), Expect::kDamaged,
       "index: the tag is not \"[FILES]\\0\""},
      {"topic without NUL", Index([](std::string* i) { i->replace(8, 260, 260, 'x'); }),
       Expect::kDamaged, "index: the default topic has no NUL within its 260 bytes"},
      {"bytes after the last entry", Index([](std::string* i) { *i += "junk"; }), Expect::kDamaged,
       "index: 4 bytes follow the last entry, which ends at index offset " + size},
      {"nameLength 0", Entry(1, entry_field::kNameLengthAt, 0, 2), Expect::kDamaged,
       "entry 1: nameLength 0 is not 1 to 259"},
      {"nameLength 260", Entry(2, entry_field::kNameLengthAt, 260, 2), Expect::kDamaged,
       "entry 2: nameLength 260 is not 1 to 259"},
      {"name past the end of the index", Entry(2, entry_field::kNameLengthAt, 200, 2),
       Expect::kDamaged, "entry 2: the name of 200 bytes at index offset"},
      {"more entries than the index holds",
       [](std::string* b) {
         // Read as a fourth record, these bytes give nameLength 0x0101, which is 257 and within 1
         // to 259. The length check passes, and the record would need 32 + 257 = 289 bytes where
         // only 40 are left.
         RewriteIndex(b, [](std::string* i) { *i += std::string(40, '\x01'); });
         // Without the higher count the 40 bytes would be reported as following the last entry
         // instead.
         Put32(b, kEntryCountAt, 4);
       },
       Expect::kDamaged, "runs past the end of the index"},
      {"NUL in a name", Index([&](std::string* i) { (*i)[EntryAt(*i, 1) + 32 + 5] = '\0'; }),
       Expect::kDamaged, "entry 1 (pages\\x00a.htm): the name has a NUL at byte 5"},
  };
}

// Faults in the entries' fields. The kDamaged rows break a rule that the table alone can show,
// such as entries that touch without gap or overlap. The kDataFault rows leave the table
// consistent, so that only inflating the data or comparing its checksum gives them away.
std::vector<Case> EntryCases(const Base& p) {
  using namespace entry_field;
  // Where entry 0's data ends and, in the sound package, entry 1's begins. Moving entry 1 back by
  // 5 therefore overlaps, and moving it on by 5 leaves a gap.
  const std::string end0 = std::to_string(p.Offset(0) + p.Stored(0));
  return {
      {"compressed flag", Entry(0, kCompressedAt, 2, 2), Expect::kDamaged,
       "entry 0 (index.htm): compressed is 2, not 0 or 1"},
      {"stored with a checksum", Entry(2, kChecksumAt, 0x1234, 4), Expect::kDamaged,
       "entry 2 (img.bin): stored, but checksum is 0x00001234, not 0"},
      {"stored sizes differ", Entry(2, kSizeAt, p.Size(2) + 1, 8), Expect::kDamaged,
       "entry 2 (img.bin): stored, but storedSize 300 differs from size 301"},
      {"compressed, not smaller", Entry(0, kSizeAt, p.Stored(0), 8), Expect::kDamaged,
       "entry 0 (index.htm): compressed, but storedSize " + std::to_string(p.Stored(0)) +
           " is not below size " + std::to_string(p.Stored(0))},
      {"first entry not at 40", Entry(0, kOffsetAt, 41, 8), Expect::kDamaged,
       "entry 0 (index.htm): offset 41 is not 40: the first entry follows the header"},
      {"overlap", Entry(1, kOffsetAt, p.Offset(1) - 5, 8), Expect::kDamaged,
       "entry 1 (pages\\a.htm): offset " + std::to_string(p.Offset(1) - 5) +
           " overlaps the previous entry, which ends at " + end0},
      {"gap", Entry(1, kOffsetAt, p.Offset(1) + 5, 8), Expect::kDamaged,
       "entry 1 (pages\\a.htm): offset " + std::to_string(p.Offset(1) + 5) +
           " leaves a gap after the previous entry, which ends at " + end0},
      {"out of order",
       [=](std::string* b) {
         // Swaps the first two offsets. Entry 1 now starts at 40, before the end of entry 0, so
         // the order of the table shows up as an overlap.
         SetEntryField(b, 0, kOffsetAt, p.Offset(1), 8);
         SetEntryField(b, 1, kOffsetAt, p.Offset(0), 8);
       },
       Expect::kDamaged, "entry 1 (pages\\a.htm): offset 40 overlaps the previous entry"},
      {"data runs into the index", Entry(2, kStoredSizeAt, p.Stored(2) + 100, 8), Expect::kDamaged,
       "entry 2 (img.bin): data (offset " + std::to_string(p.Offset(2)) + ", storedSize " +
           std::to_string(p.Stored(2) + 100) + ") runs past the end of the data area at " +
           std::to_string(p.index_offset)},
      {"gap before the index", Entry(2, kStoredSizeAt, p.Stored(2) - 1, 8), Expect::kDamaged,
       "header: indexOffset " + std::to_string(p.index_offset) +
           " leaves a gap after the last entry, which ends at " +
           std::to_string(p.index_offset - 1)},
      {"flipped byte in compressed data",
       [=](std::string* b) { (*b)[p.Offset(0) + p.Stored(0) / 2] ^= 0x55; }, Expect::kDataFault,
       "entry 0 (index.htm): "},
      {"checksum", Entry(1, kChecksumAt, 0xdeadbeef, 4), Expect::kDataFault,
       "entry 1 (pages\\a.htm): checksum 0xdeadbeef does not match the data's 0x"},
      {"size one more than the data", Entry(0, kSizeAt, p.Size(0) + 1, 8), Expect::kDataFault,
       "entry 0 (index.htm): inflates to " + std::to_string(p.Size(0)) + " bytes, size says " +
           std::to_string(p.Size(0) + 1) + " (data at offset 40)"},
      {"size one less than the data", Entry(0, kSizeAt, p.Size(0) - 1, 8), Expect::kDataFault,
       "entry 0 (index.htm): inflates to more than its size of " + std::to_string(p.Size(0) - 1)},
      {"stream ends before its storedSize",
       [=](std::string* b) {
         // Entry 1 claims one byte of entry 2, which moves along.
         SetEntryField(b, 1, kStoredSizeAt, p.Stored(1) + 1, 8);
         // Entry 2 starts one byte later and shrinks from 300 bytes to 299, so it still ends at
         // the index.
         SetEntryField(b, 2, kOffsetAt, p.Offset(2) + 1, 8);
         SetEntryField(b, 2, kStoredSizeAt, p.Stored(2) - 1, 8);
         // A stored entry needs equal sizes, so size drops together with storedSize; otherwise the
         // package would open as damaged.
         SetEntryField(b, 2, kSizeAt, p.Size(2) - 1, 8);
       },
       Expect::kDataFault,
       "entry 1 (pages\\a.htm): the deflate stream ends after " + std::to_string(p.Stored(1)) +
           " of its storedSize of " + std::to_string(p.Stored(1) + 1) + " bytes"},
  };
}

// Joins the faults of a full Verify, one per line, so that a case can look for its text among them
// whatever else is reported.
std::string Faults(const Package& package) {
  std::string lines;
  for (const Fault& fault : package.Verify()) lines += FaultMessage(fault) + "\n";
  return lines;
}

// Every entry read, whatever the fields say: it must fail or succeed, never crash.
void ReadEverything(const Package& package) {
  for (const reader::Entry& e : package.entries()) {
    std::string data, err;
    package.ReadEntry(e, &data, &err);
  }
}

// Runs each case on its own copy of base, so no mutation carries over into the next. A package
// that opens is checked for its state, its problem text and its faults, and then has its entries
// read.
void Check(const std::vector<Case>& cases, const std::string& base) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = base;
    c.mutate(&bytes);
    std::string err;
    std::unique_ptr<Package> package = Package::Open(MemoryBytes(bytes), &err);
    if (c.expect == Expect::kOpenFails) {
      EXPECT_EQ(package, nullptr);
      EXPECT_NE(err.find(c.fault), std::string::npos) << err;
      // There is no package to look at further, and the fault was in the Open error.
      continue;
    }
    // A failed ASSERT returns from Check, so the remaining rows of the table are not run.
    ASSERT_NE(package, nullptr) << err;
    // kDataFault falls through to kComplete: opening does not look at the entries' data.
    const State state = c.expect == Expect::kUnfinished ? State::kUnfinished
                        : c.expect == Expect::kDamaged  ? State::kDamaged
                                                        : State::kComplete;
    // Compared by name so that a failure prints words rather than numbers.
    EXPECT_EQ(StateName(package->state()), std::string(StateName(state))) << package->problem();
    // problem() must be empty exactly when the package is complete.
    EXPECT_EQ(package->problem().empty(), state == State::kComplete) << package->problem();
    const std::string faults = Faults(*package);
    EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
    ReadEverything(*package);
  }
}

// The ground the tables stand on: if the unchanged package had a fault, a row could pass because
// of it and not because of its mutation.
TEST(BrokenPackage, BaseIsSound) {
  const Base p;
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(p.bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  EXPECT_EQ(Faults(*package), "");
  // The base holds both kinds of entry, so each row breaks something a sound package has.
  ASSERT_EQ(package->entries().size(), 3u);
  EXPECT_EQ(package->entries()[0].compressed, 1);
  EXPECT_EQ(package->entries()[2].compressed, 0);
}

// The cases are worked out from one Base and applied to the bytes of another; this holds because
// both builds give the same bytes. Both temporaries live until Check returns.
TEST(BrokenPackage, HeaderFields) { Check(HeaderCases(Base()), Base().bytes); }
TEST(BrokenPackage, Index) { Check(IndexCases(Base()), Base().bytes); }
TEST(BrokenPackage, Entries) { Check(EntryCases(Base()), Base().bytes); }

// With indexOffset 0 there is no index to find, so no entries are listed, and the one fault from
// Verify is the same text as problem().
TEST(BrokenPackage, UnfinishedIsOneFault) {
  std::string bytes = Base().bytes;
  Put64(&bytes, header_field::kIndexOffsetAt, 0);
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_EQ(package->state(), State::kUnfinished);
  EXPECT_TRUE(package->entries().empty());
  ASSERT_EQ(package->Verify().size(), 1u);
  EXPECT_EQ(package->problem(), package->Verify()[0].fault);
}

// Without an index, the header's own fields are still checked.
TEST(BrokenPackage, DamagedIndexStillGetsHeaderChecks) {
  const Base p;
  std::string bytes = p.bytes;
  Put32(&bytes, header_field::kVersionAt, 2);
  // 7 has its low three bits set. At the start of raw deflate data that means a last block of the
  // reserved type 3, which an inflater must refuse.
  bytes[p.index_offset] = 7;
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  const std::string faults = Faults(*package);
  EXPECT_NE(faults.find("header: version 0x00000002"), std::string::npos) << faults;
  EXPECT_NE(faults.find("index: not a valid deflate stream"), std::string::npos) << faults;
  // Entries and default topic come from the index, so both stay empty when it cannot be inflated.
  EXPECT_TRUE(package->entries().empty());
  EXPECT_EQ(package->default_topic(), "");
}

// A damaged entry table still lists its entries, and the sound ones read.
TEST(BrokenPackage, SoundEntriesOfADamagedPackageRead) {
  const Base p;
  std::string bytes = p.bytes;
  // Any value but 0 and 1 leaves open how the data is to be read, so this entry has to be refused
  // while its neighbours are unaffected.
  SetEntryField(&bytes, 0, entry_field::kCompressedAt, 3, 2);
  std::string err, data;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_EQ(package->state(), State::kDamaged);
  ASSERT_EQ(package->entries().size(), 3u);
  EXPECT_FALSE(package->ReadEntry(package->entries()[0], &data, &err));
  // ReadEntry reports the entry's fault in the same words as Verify.
  EXPECT_EQ(err, "entry 0 (index.htm): compressed is 3, not 0 or 1");
  ASSERT_TRUE(package->ReadEntry(package->entries()[1], &data, &err)) << err;
  EXPECT_EQ(data, kFiles[1].data);
}

// Entries that all point at one stream are overlaps, and the stream is inflated once: otherwise
// a small package could make Verify inflate its data any number of times. Progress within an
// entry comes every 4 MiB inflated, so a second inflation of the 5 MiB stream would show.
TEST(BrokenPackage, EntriesOverOneStreamAreInflatedOnce) {
  // 5 << 20 is 5242880 bytes of one letter, which deflate to very little.
  std::string bytes = MakePackage({{"a.htm", std::string(5 << 20, 'a')}});
  RewriteIndex(&bytes, [](std::string* index) {
    // With a single entry, the record reaches to the end of the index. The new names are as long
    // as the old one, 5 bytes, so nameLength and the other fields can be copied unchanged.
    const std::string record = index->substr(kIndexEntriesAt);  // "a.htm" at the end
    for (const char* name : {"b.htm", "c.htm", "d.htm"}) {
      *index += record.substr(0, record.size() - 5) + name;
    }
  });
  // The index now holds four records, and the header's count has to agree, or three of them would
  // be bytes after the last entry.
  Put32(&bytes, header_field::kEntryCountAt, 4);
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  int calls = 0;
  std::string lines;
  for (const Fault& fault : package->Verify([&](uint64_t, uint64_t) { ++calls; })) {
    lines += FaultMessage(fault) + "\n";
  }
  // Entry 0 has no fault. The other three start at 40 as well, while the entry before each ends at
  // 40 plus the stored size.
  EXPECT_EQ(lines, "entry 1 (b.htm): offset 40 overlaps the previous entry, which ends at " +
                       std::to_string(40 + package->entries()[0].stored_size) + "\n" +
                       "entry 2 (c.htm): offset 40 overlaps the previous entry, which ends at " +
                       std::to_string(40 + package->entries()[0].stored_size) + "\n" +
                       "entry 3 (d.htm): offset 40 overlaps the previous entry, which ends at " +
                       std::to_string(40 + package->entries()[0].stored_size) + "\n");
  // The first entry passes the 4 MiB mark once, and its last 1 MiB reaches no second one.
  // Inflating for each entry would give 8 calls.
  EXPECT_EQ(calls, 4 + 1);  // one per entry, one within the first
  // Each entry still reads on its own.
  std::string data;
  // An overlap is a fault of the package but does not stop the entry from being read.
  EXPECT_TRUE(package->ReadEntry(package->entries()[3], &data, &err)) << err;
  EXPECT_EQ(data.size(), 5u << 20);
}

// An empty package is the 40-byte header and nothing else, so indexOffset has to be 40.
TEST(BrokenPackage, EmptyPackage) {
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(MakePackage({})), &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  EXPECT_TRUE(package->entries().empty());
  EXPECT_EQ(package->package_size(), 40u);

  std::string shifted = MakePackage({});
  // The four added bytes make the package 44 bytes long, so the offset points exactly at its end
  // and not past it. What remains to be reported is the rule for packages without entries.
  Put64(&shifted, header_field::kIndexOffsetAt, 44);
  shifted += "abcd";
  package = Package::Open(MemoryBytes(shifted), &err);
  ASSERT_NE(package, nullptr) << err;
  // Compared as a whole, not as a substring: no second fault may appear.
  EXPECT_EQ(Faults(*package),
            "header: indexOffset 44 for 0 entries, expected 40 (an empty package is the header "
            "alone)\n");
}

}  // namespace
}  // namespace vesk::reader::test
