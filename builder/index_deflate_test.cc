// The index's two compressors give the stream CompressBlock gives, and the built-in one's saved
// state takes the stream up in another compressor exactly where it was left. The files'
// compressor, which keeps its stream from file to file, gives CompressBlock's stream too.
#include "builder/index_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "builder/block_deflate.h"
#include "compiler/package_format.h"

namespace vesk::build {
namespace {

using Bytes = std::vector<uint8_t>;

// Inputs that reach deflate's corners: nothing, one byte, text that repeats, near-equal records
// (the index's own kind: long hash chains), noise (stored blocks), and more than the 64 KiB
// window, so that it slides.
std::vector<Bytes> Inputs() {
  std::mt19937 random(11);
  std::vector<Bytes> inputs(6);
  inputs[1] = {'x'};
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "<p>line " + std::to_string(i % 97) + " of the page</p>\n";
    inputs[2].insert(inputs[2].end(), line.begin(), line.end());
  }
  for (uint32_t i = 0; i < 9000; ++i) {
    uint8_t record[32] = {};
    record[0] = static_cast<uint8_t>(i);
    record[1] = static_cast<uint8_t>(i >> 8);
    record[8] = static_cast<uint8_t>(random());
    record[24] = static_cast<uint8_t>(random() % 4);
    inputs[3].insert(inputs[3].end(), record, record + sizeof record);
    const std::string name = "folder" + std::to_string(i % 40) + "/page" + std::to_string(i);
    inputs[3].insert(inputs[3].end(), name.begin(), name.end());
  }
  for (int i = 0; i < 200000; ++i) inputs[4].push_back(static_cast<uint8_t>(random()));
  inputs[5] = inputs[3];
  inputs[5].insert(inputs[5].end(), inputs[4].begin(), inputs[4].begin() + 70000);
  inputs[5].insert(inputs[5].end(), inputs[2].begin(), inputs[2].end());
  return inputs;
}

Bytes WithCompressBlock(const Bytes& input) {
  Bytes out(BlockBound(static_cast<uint32_t>(input.size())));
  uint32_t size = static_cast<uint32_t>(out.size());
  EXPECT_EQ(CompressBlock(out.data(), &size, input.data(), static_cast<uint32_t>(input.size())), 0);
  out.resize(size);
  return out;
}

// `input` from `from` to its end, in pieces of `piece` bytes, then the end of the stream.
void DeflateRest(IndexDeflater& deflater, const Bytes& input, size_t from, size_t piece,
                 Bytes* out) {
  for (size_t at = from; at < input.size(); at += piece) {
    ASSERT_TRUE(
        deflater.Deflate(input.data() + at, std::min(piece, input.size() - at), false, out));
  }
  ASSERT_TRUE(deflater.Deflate(nullptr, 0, true, out));
}

TEST(IndexDeflaterTest, BothCompressorsGiveCompressBlocksStream) {
  ASSERT_EQ(IndexDeflater::Preferred(), IndexDeflater::Kind::kResumable)
      << "the system zlib is not the built-in deflate's version";
  const std::vector<Bytes> inputs = Inputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes expected = WithCompressBlock(inputs[i]);
    for (auto kind : {IndexDeflater::Kind::kResumable, IndexDeflater::Kind::kSystem}) {
      for (size_t piece : {size_t{1} << 30, size_t{4093}}) {
        auto deflater = IndexDeflater::Make(kind);
        Bytes out;
        DeflateRest(*deflater, inputs[i], 0, piece, &out);
        EXPECT_TRUE(out == expected) << "input " << i << ", pieces of " << piece;
      }
    }
  }
}

// A state saved after any piece, taken up by a fresh compressor (in pieces of another size),
// ends the stream as the first compressor would have.
TEST(IndexDeflaterTest, SavedStateTakesTheStreamUp) {
  const std::vector<Bytes> inputs = Inputs();
  for (size_t i : {2u, 3u, 5u}) {
    const Bytes& input = inputs[i];
    const Bytes expected = WithCompressBlock(input);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{262}, size_t{32768}, size_t{65536 + 17},
                       input.size() / 2, input.size() - 1, input.size()}) {
      cut = std::min(cut, input.size());
      auto first = IndexDeflater::Make(IndexDeflater::Kind::kResumable);
      Bytes out;
      ASSERT_TRUE(first->Deflate(input.data(), cut, false, &out));
      std::string state;
      ASSERT_TRUE(first->Save(&state));
      first.reset();  // nothing of it is left to share
      auto second = IndexDeflater::Make(IndexDeflater::Kind::kResumable);
      ASSERT_TRUE(second->Restore(state));
      DeflateRest(*second, input, cut, 10007, &out);
      EXPECT_TRUE(out == expected) << "input " << i << ", cut at " << cut;
    }
  }
}

TEST(IndexDeflaterTest, RestoreRefusesWhatIsNotAFreshStreamAndAState) {
  const Bytes input = Inputs()[3];
  auto saver = IndexDeflater::Make(IndexDeflater::Kind::kResumable);
  Bytes out;
  ASSERT_TRUE(saver->Deflate(input.data(), input.size(), false, &out));
  std::string state;
  ASSERT_TRUE(saver->Save(&state));

  std::string bad_magic = state;
  bad_magic[0] = 'X';
  std::string other_layout = state;  // as saved by a build whose state is laid out otherwise
  other_layout[4] ^= 8;
  const std::vector<std::string> refused = {"",           state.substr(0, state.size() - 1),
                                            state + "x",  bad_magic,
                                            other_layout, state.substr(0, 40)};
  for (const std::string& bytes : refused) {
    auto fresh = IndexDeflater::Make(IndexDeflater::Kind::kResumable);
    EXPECT_FALSE(fresh->Restore(bytes)) << bytes.size() << " bytes";
    // Still a fresh compressor: it makes the whole stream.
    Bytes whole;
    DeflateRest(*fresh, input, 0, 1 << 20, &whole);
    EXPECT_TRUE(whole == WithCompressBlock(input));
  }
  // A compressor that has begun its own stream takes up no other.
  EXPECT_FALSE(saver->Restore(state));
  std::string unused;
  EXPECT_FALSE(IndexDeflater::Make(IndexDeflater::Kind::kSystem)->Save(&unused));
}

// File after file on one stream: a hash entry left over from an earlier file would point into
// its bytes, still in the window past a shorter file's end, and give a match a new stream never
// finds. Files of every size class the compressor treats apart (up to 4 KiB, up to 32 KiB, the
// system zlib's beyond), each followed by shorter ones with the same strings, and a file whose
// stream did not fit its room.
TEST(BlockDeflaterTest, FileAfterFileGivesCompressBlocksStream) {
  std::mt19937 random(5);
  std::vector<Bytes> files;
  const auto text = [&](size_t size, const char* alphabet, size_t letters) {
    Bytes file(size);
    for (uint8_t& c : file) c = static_cast<uint8_t>(alphabet[random() % letters]);
    return file;
  };
  for (const size_t size : {0, 1, 2, 3, 4, 100, 4095, 4096, 4097, 20000, 32768, 32769, 90000}) {
    const Bytes file = text(size, "ab c\n", 5);
    files.push_back(file);
    files.emplace_back(file.begin(), file.begin() + static_cast<ptrdiff_t>(size / 3));
    files.push_back(text(size / 2 + 3, "ab c\n", 5));
  }
  for (const Bytes& input : Inputs()) files.push_back(input);
  for (int i = 0; i < 300; ++i) files.push_back(text(random() % 6000, "abcab\n", 6));

  BlockDeflater deflater;
  for (size_t i = 0; i < files.size(); ++i) {
    const Bytes& file = files[i];
    const auto size = static_cast<uint32_t>(file.size());
    if (i % 7 == 3 && size > 100) {  // no room: as CompressBlock, a buffer error
      Bytes small(10);
      uint32_t room = static_cast<uint32_t>(small.size());
      EXPECT_EQ(deflater.Compress(small.data(), &room, file.data(), size), Z_BUF_ERROR) << i;
    }
    Bytes out(BlockBound(size));
    uint32_t room = static_cast<uint32_t>(out.size());
    ASSERT_EQ(deflater.Compress(out.data(), &room, file.data(), size), 0) << i;
    out.resize(room);
    ASSERT_EQ(out, WithCompressBlock(file)) << "file " << i << " of " << size << " bytes";
  }
}

}  // namespace
}  // namespace vesk::build
