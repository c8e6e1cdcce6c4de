// The entry cache and the entry stream over packages compiled by vesker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "serve/entry_cache.h"
#include "serve/entry_stream.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::serve {
namespace {

// 600 KiB that deflate shrinks but not to nothing, so that it is inflated in many pieces.
std::string Noise() {
  std::string bytes;
  uint32_t x = 777;
  for (size_t i = 0; i < 600 * 1024; ++i) {
    x = x * 1103515245 + 12345;
    bytes.push_back(static_cast<char>('a' + (x >> 16) % 8));
  }
  return bytes;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("site/big.bin", big_);
    dir_.Write("site/a.htm", "<p>a</p>\n");
    dir_.Write("site/b.htm", "<p>bb</p>\n");
    dir_.Write("site/p.hhp", "[OPTIONS]\nDefault topic=a.htm\n[FILES]\nbig.bin\na.htm\nb.htm\n");
    const test::RunResult run =
        test::RunProgram(VESKER_PATH, {dir_ / "site/p.hhp", dir_ / "p.vesk"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(dir_ / "p.vesk", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    bytes_ = bytes.str();
  }

  std::shared_ptr<const reader::Package> Open(const std::string& bytes) {
    std::string err;
    std::shared_ptr<const reader::Package> package =
        reader::Package::Open(reader::MemoryBytes(bytes), &err);
    EXPECT_NE(package, nullptr) << err;
    return package;
  }

  // The package with one byte in the middle of big.bin's stored data changed.
  std::string Damaged() {
    std::string damaged = bytes_;
    const auto sound = Open(bytes_);
    const reader::Entry& big = *sound->Find("big.bin");
    damaged[big.offset + big.stored_size / 2] ^= 0x55;
    return damaged;
  }

  const std::string big_ = Noise();
  std::string bytes_;
  test::TempDir dir_;
};

// Takes every chunk as the server's loop does: waits for the wake after each kWait.
struct Taken {
  std::string bytes;
  EntryStream::Got end;
  std::string err;
  int waits = 0;
};

class Taker {
 public:
  std::function<void()> Wake() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
      cv_.notify_one();
    };
  }

  Taken TakeAll(EntryStream& stream) {
    Taken taken;
    std::string chunk;
    for (;;) {
      const EntryStream::Got got = stream.Take(&chunk, &taken.err);
      if (got == EntryStream::Got::kChunk) {
        EXPECT_LE(chunk.size(), EntryStream::kChunkBytes);
        taken.bytes += chunk;
      } else if (got == EntryStream::Got::kWait) {
        ++taken.waits;
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return woken_; }))
            << "no wake after kWait";
        woken_ = false;
      } else {
        taken.end = got;
        return taken;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

TEST_F(EntryTest, AStreamGivesTheBytesAskedForInOrder) {
  const auto package = Open(bytes_);
  const reader::Entry& big = *package->Find("big.bin");
  const struct {
    uint64_t first, last;
  } cases[] = {
      {0, big_.size() - 1}, {100000, 100999}, {0, 0}, {big_.size() - 1, big_.size() - 1},
      {65535, 65536 * 3},  // across the reader's chunks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
    Taker taker;
    EntryStream stream(package, big, c.first, c.last, taker.Wake());
    const Taken taken = taker.TakeAll(stream);
    EXPECT_EQ(taken.end, EntryStream::Got::kEnd) << taken.err;
    EXPECT_TRUE(taken.bytes == big_.substr(c.first, c.last - c.first + 1))
        << taken.bytes.size() << " bytes";
  }
}

TEST_F(EntryTest, AStreamOfADamagedEntryEndsInAFault) {
  const auto package = Open(Damaged());
  Taker taker;
  EntryStream stream(package, *package->Find("big.bin"), 0, big_.size() - 1, taker.Wake());
  const Taken taken = taker.TakeAll(stream);
  EXPECT_EQ(taken.end, EntryStream::Got::kFault);
  EXPECT_FALSE(taken.err.empty());
  EXPECT_LT(taken.bytes.size(), big_.size());
}

// The data inflates soundly and only the checksum, known after the last byte, says otherwise:
// that byte, and the rest of the last chunk, are never given.
TEST_F(EntryTest, AStreamWhoseChecksumFailsHoldsItsLastBytesBack) {
  test::MadeEntry big("big.bin", big_);
  big.checksum = 0x12345678;
  const test::MadePackage made = test::MakePackage({test::MadeEntry("a.htm", "a"), big}, "a.htm");
  const auto package = Open(made.bytes);
  const reader::Entry& entry = *package->Find("big.bin");
  ASSERT_EQ(entry.compressed, 1);
  ASSERT_NE(entry.checksum, 0u);
  const struct {
    uint64_t first, last;
  } to_end[] = {{0, big_.size() - 1}, {big_.size() - 1000, big_.size() - 1}};
  for (const auto& c : to_end) {
    SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
    Taker taker;
    EntryStream stream(package, entry, c.first, c.last, taker.Wake());
    const Taken taken = taker.TakeAll(stream);
    EXPECT_EQ(taken.end, EntryStream::Got::kFault);
    EXPECT_NE(taken.err.find("checksum"), std::string::npos) << taken.err;
    EXPECT_LT(taken.bytes.size(), c.last - c.first + 1);
    EXPECT_TRUE(taken.bytes == big_.substr(c.first, taken.bytes.size()));
  }
  // A range that ends before the entry's end never reaches the checksum: it is given whole.
  Taker taker;
  EntryStream stream(package, entry, 1000, 199999, taker.Wake());
  const Taken taken = taker.TakeAll(stream);
  EXPECT_EQ(taken.end, EntryStream::Got::kEnd) << taken.err;
  EXPECT_TRUE(taken.bytes == big_.substr(1000, 199000));
}

TEST_F(EntryTest, AStreamLeftEarlyStopsItsReading) {
  const auto package = Open(bytes_);
  Taker taker;
  // The reading thread fills its chunks and waits for room: the destructor must end it.
  auto stream = std::make_unique<EntryStream>(package, *package->Find("big.bin"), 0,
                                              big_.size() - 1, taker.Wake());
  std::string chunk, err;
  while (stream->Take(&chunk, &err) == EntryStream::Got::kWait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(chunk, big_.substr(0, chunk.size()));
  stream.reset();
}

TEST_F(EntryTest, TheCacheKeepsSoundEntriesUpToItsBound) {
  const auto package = Open(bytes_);
  const reader::Entry& a = *package->Find("a.htm");
  const reader::Entry& b = *package->Find("b.htm");
  std::string err;
  // Room for a.htm (9 bytes) but not for b.htm too.
  EntryCache cache(12);
  const auto first_a = cache.Read(*package, a, &err);
  ASSERT_NE(first_a, nullptr) << err;
  EXPECT_EQ(*first_a, "<p>a</p>\n");
  EXPECT_EQ(cache.Read(*package, a, &err), first_a);  // kept
  const auto first_b = cache.Read(*package, b, &err);
  ASSERT_NE(first_b, nullptr) << err;
  EXPECT_EQ(*first_b, "<p>bb</p>\n");
  EXPECT_NE(cache.Read(*package, b, &err), first_b);  // read again: no room
}

TEST_F(EntryTest, TheCacheNeverKeepsADamagedEntry) {
  const auto package = Open(Damaged());
  EntryCache cache(1 << 30);
  for (int i = 0; i < 2; ++i) {
    std::string err;
    EXPECT_EQ(cache.Read(*package, *package->Find("big.bin"), &err), nullptr);
    EXPECT_NE(err.find("big.bin"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vesk::serve
