// A source of more than 4 GiB: its size does not fit in 32 bits, so it is stored as it is.
// Labelled "large": it writes a package of over 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"

namespace vesk::test {
namespace {

TEST(VeskerLargeTest, FileOver4GiBIsStoredWhole) {
  TempDir dir;
  const uint64_t size = (1ull << 32) + 1;  // its low 32 bits say 1 byte
  {
    const int fd = open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse
    ASSERT_EQ(pwrite(fd, "Z", 1, static_cast<off_t>(size - 1)), 1);
    close(fd);
  }
  dir.Write("a.txt", "abc");
  dir.Write("p.hhp", "[OPTIONS]\nDisplay compile progress=yes\n[FILES]\nbig.bin\na.txt\n");
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = RunProgram(VESKER_PATH, {"p.hhp", "p.vesk"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("File: big.bin, 4294967297 bytes ... 4294967297 bytes.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", 4294967300 bytes\nCompression reduced file size by 0 bytes\n"),
            std::string::npos)
      << r.out;

  std::ifstream package(dir / "p.vesk", std::ios::binary);
  std::string header(40, '\0');
  package.read(header.data(), 40);
  const uint64_t index_offset = GetLe64(header, 16);
  EXPECT_EQ(index_offset, 40 + size + 3);
  std::string stored(GetLe32(header, 32), '\0');
  package.seekg(static_cast<std::streamoff>(index_offset));
  package.read(stored.data(), static_cast<std::streamsize>(stored.size()));
  EXPECT_EQ(package.gcount(), static_cast<std::streamsize>(stored.size()));
  EXPECT_EQ(package.peek(), EOF);
  std::string index;
  ASSERT_TRUE(InflateRaw(stored, &index));
  EXPECT_EQ(GetLe64(index, 268), size);       // size
  EXPECT_EQ(GetLe64(index, 268 + 8), 40u);    // offset
  EXPECT_EQ(GetLe64(index, 268 + 16), size);  // storedSize
  EXPECT_EQ(GetLe16(index, 268 + 24), 0);     // stored
  EXPECT_EQ(GetLe32(index, 268 + 28), 0u);    // no checksum
  package.seekg(static_cast<std::streamoff>(40 + size - 1));
  EXPECT_EQ(package.get(), 'Z');
}

}  // namespace
}  // namespace vesk::test
