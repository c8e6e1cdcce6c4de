// What vesk bind puts into a launcher image reads back through the reader library, the one under
// vesk list and vesk verify: a complete and sound package, every entry the same, also after the
// copy is bound again with another package.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reader/package.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"

namespace {

using vesk::reader::Package;
using vesk::test::RunProgram;
using vesk::test::TempDir;

const std::string kAppPackage = VESK_SOURCE_DIR "/tests/wine/app.vesk";

// A failed open is only recorded, as ASSERT_NE cannot be used in a function that returns a value,
// so the result may be null and the caller has to check it.
std::unique_ptr<Package> OpenOrFail(const std::string& path) {
  std::string err;
  std::unique_ptr<Package> package = Package::Open(path, &err);
  EXPECT_NE(package, nullptr) << path << ": " << err;
  return package;
}

// The ASSERTs in here end this helper alone; the test goes on with its next bind.
void ExpectSamePackage(const std::string& copy, const std::string& original_path) {
  const std::unique_ptr<Package> bound = OpenOrFail(copy);
  const std::unique_ptr<Package> original = OpenOrFail(original_path);
  ASSERT_TRUE(bound && original);
  EXPECT_TRUE(bound->in_image());
  EXPECT_EQ(bound->state(), vesk::reader::State::kComplete) << bound->problem();
  EXPECT_TRUE(bound->Verify().empty());
  // The original is a bare package, so its whole file size is what the package within the image
  // must measure.
  EXPECT_EQ(bound->package_size(), original->file_size());
  EXPECT_EQ(bound->default_topic(), original->default_topic());
  // Fatal, because the loop indexes both lists with the same n.
  ASSERT_EQ(bound->entries().size(), original->entries().size());
  for (size_t n = 0; n < original->entries().size(); ++n) {
    const vesk::reader::Entry& a = bound->entries()[n];
    const vesk::reader::Entry& b = original->entries()[n];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.stored_size, b.stored_size);
    EXPECT_EQ(a.checksum, b.checksum);
    std::string from_copy, from_original, err;
    ASSERT_TRUE(bound->ReadEntry(a, &from_copy, &err)) << err;
    ASSERT_TRUE(original->ReadEntry(b, &from_original, &err)) << err;
    EXPECT_EQ(from_copy, from_original) << b.name;
  }
}

// Returns the output path even when the bind failed; ExpectSamePackage then reports what it finds
// there. The second stub's round binds to the app.exe and site.exe that the first round left,
// hence --force.
std::string Bind(const std::string& package, const std::string& output, const std::string& stub) {
  const vesk::test::RunResult result =
      RunProgram(VESK_PATH, {"bind", package, "-o", output, "--stub", stub, "--force"});
  EXPECT_EQ(result.status, 0) << result.err;
  return output;
}

TEST(BindReadBackTest, EachLauncherCarriesThePackageAndTheNextOne) {
  TempDir dir;
  const std::string site = dir / "site.vesk";
  ASSERT_EQ(RunProgram(VESKER_PATH, {VESK_SOURCE_DIR "/examples/site/site.hhp", site}).status, 0);
  for (const std::string stub : {VESK_STUB_I686, VESK_STUB_X86_64}) {
    SCOPED_TRACE(stub);
    const std::string first = Bind(kAppPackage, dir / "app.exe", stub);
    ExpectSamePackage(first, kAppPackage);
    // The stub here is the launcher just bound, which already carries the app package: reading it
    // back must give the site's entries, not the app's.
    ExpectSamePackage(Bind(site, dir / "site.exe", first), site);
  }
}

}  // namespace
