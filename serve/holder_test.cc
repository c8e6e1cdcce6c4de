// The package holder over a fake disk and clock, with packages compiled by vesker.
#include "serve/holder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "format/package_layout.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::serve {
namespace {

struct FakeDisk {
  std::map<std::string, std::string> files;
  std::map<std::string, FileIdentity> stamps;
  int64_t now = 1000;
  int reads = 0;
} disk;

bool FakeStamp(const std::string& path, FileIdentity* stamp, std::string* err) {
  if (!disk.stamps.count(path)) {
    *err = path + ": stat: No such file or directory";
    return false;
  }
  *stamp = disk.stamps[path];
  return true;
}

bool FakeRead(const std::string& path, std::string* bytes, std::string* err) {
  if (!disk.files.count(path)) {
    *err = path + ": open: No such file or directory";
    return false;
  }
  ++disk.reads;
  *bytes = disk.files[path];
  return true;
}

int64_t FakeNow() { return disk.now; }
bool FakeOpen(const std::string&, std::string*) { return true; }

const SystemCalls kFake = {FakeStamp, FakeRead, FakeNow, FakeOpen};

// Writes `bytes` as the file, with a stamp that differs from the last one when `touch`.
void Put(const std::string& bytes, bool touch = true) {
  disk.files["p.vesk"] = bytes;
  FileIdentity& stamp = disk.stamps["p.vesk"];
  stamp.size = bytes.size();
  if (touch) ++stamp.modified_ns;
}

class HolderTest : public ::testing::Test {
 protected:
  void SetUp() override { disk = FakeDisk{}; }

  // A package of one file, index.htm, holding `text`.
  std::string Compile(const std::string& text) {
    dir_.Write("site/index.htm", text);
    dir_.Write("site/p.hhp", "[OPTIONS]\nDefault topic=index.htm\n[FILES]\nindex.htm\n");
    const test::RunResult run =
        test::RunProgram(VESKER_PATH, {dir_ / "site/p.hhp", dir_ / "p.vesk"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(dir_ / "p.vesk", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  static std::string Unfinished(std::string bytes) {
    for (size_t i = 0; i < 8; ++i) bytes[header_field::kIndexOffsetAt + i] = 0;
    return bytes;
  }

  static std::string Text(const reader::Package& package) {
    std::string text, err;
    EXPECT_TRUE(package.ReadEntry(*package.Find("index.htm"), &text, &err)) << err;
    return text;
  }

  PackageHolder holder_{"p.vesk", &kFake,
                        [this](const std::string& line) { reports_.push_back(line); }};
  std::vector<std::string> reports_;
  test::TempDir dir_;
};

TEST_F(HolderTest, LoadRefusesWhatIsNoPackage) {
  std::string err;
  EXPECT_FALSE(holder_.Load(&err));
  EXPECT_NE(err.find("p.vesk"), std::string::npos) << err;
  Put("not a package at all, but long enough to hold a header.......");
  EXPECT_FALSE(holder_.Load(&err));
}

TEST_F(HolderTest, TakesACompleteRebuildAtTheFirstCheckAfterTheInterval) {
  Put(Compile("one"));
  std::string err;
  ASSERT_TRUE(holder_.Load(&err)) << err;
  const auto first = holder_.Current()->package;
  EXPECT_EQ(Text(*first), "one");

  const std::string first_tag = holder_.Current()->tag;
  Put(Compile("two"));
  disk.now += 50;  // within the interval: not looked at
  EXPECT_EQ(Text(*holder_.Current()->package), "one");
  disk.now += 100;
  EXPECT_EQ(Text(*holder_.Current()->package), "two");
  EXPECT_EQ(Text(*first), "one");  // a request holding the old package finishes on it
  EXPECT_NE(holder_.Current()->tag, first_tag);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("now serving the new package"), std::string::npos);

  const int reads = disk.reads;
  disk.now += 1000;
  holder_.Current();
  EXPECT_EQ(disk.reads, reads);  // an unchanged stamp is not read again
}

// A browser revalidates what did not change with a 304 and keeps what it made of it.
TEST_F(HolderTest, AnEntryThatDidNotChangeKeepsItsTagAcrossRebuilds) {
  const auto make = [](const std::string& page, const std::string& image) {
    return test::MakePackage({test::MadeEntry("index.htm", page),
                              test::MadeEntry("site.css", "p { color: red; }"),
                              test::MadeEntry("logo.png", image, false)})
        .bytes;
  };
  const auto tag = [](const HeldPackage& held, const char* name) {
    return held.TagOf(*held.package->Find(name));
  };
  Put(make("one", "IMG1"));
  std::string err;
  ASSERT_TRUE(holder_.Load(&err)) << err;
  const auto first = holder_.Current();
  // The page changed; the stored image kept its size, not its bytes.
  Put(make("two", "IMG2"));
  disk.now += 200;
  const auto second = holder_.Current();
  ASSERT_NE(second, first);
  EXPECT_EQ(tag(*second, "site.css"), tag(*first, "site.css"));
  EXPECT_NE(tag(*second, "index.htm"), tag(*first, "index.htm"));
  EXPECT_NE(tag(*second, "logo.png"), tag(*first, "logo.png"));
  Put(make("three", "IMG2"));
  disk.now += 200;
  const auto third = holder_.Current();
  ASSERT_NE(third, second);
  EXPECT_EQ(tag(*third, "site.css"), tag(*first, "site.css"));
  EXPECT_EQ(tag(*third, "logo.png"), tag(*second, "logo.png"));
  EXPECT_EQ(tag(*third, "index.htm"), third->tag);
}

TEST_F(HolderTest, KeepsTheLastGoodPackageWhileTheFileIsUnfinishedOrCut) {
  const std::string good = Compile("one");
  const std::string next = Compile("two");
  Put(good);
  std::string err;
  ASSERT_TRUE(holder_.Load(&err)) << err;

  for (const std::string& bad :
       {Unfinished(next), next.substr(0, next.size() - 3), next.substr(0, 20), std::string()}) {
    Put(bad);
    disk.now += 200;
    EXPECT_EQ(Text(*holder_.Current()->package), "one");
    disk.now += 200;
    EXPECT_EQ(Text(*holder_.Current()->package), "one");
  }
  ASSERT_EQ(reports_.size(), 4u);  // once for each state of the file
  EXPECT_NE(reports_[0].find("not taken: the package is unfinished"), std::string::npos)
      << reports_[0];
  EXPECT_NE(reports_[0].find("still serving the package read before"), std::string::npos);
  disk.stamps.erase("p.vesk");
  disk.now += 200;
  EXPECT_EQ(Text(*holder_.Current()->package), "one");
}

TEST_F(HolderTest, AFileFinishedWithinTheSameStampIsTakenOnARetry) {
  const std::string next = Compile("two");
  Put(Compile("one"));
  std::string err;
  ASSERT_TRUE(holder_.Load(&err)) << err;
  Put(Unfinished(next));
  disk.now += 200;
  EXPECT_EQ(Text(*holder_.Current()->package), "one");
  Put(next, /*touch=*/false);  // the header's last write, in the same tick of the clock
  disk.now += 200;
  EXPECT_EQ(Text(*holder_.Current()->package), "two");
}

TEST_F(HolderTest, AnUnfinishedPackageAtTheStartIsServedUntilAGoodOneComes) {
  Put(Unfinished(Compile("one")));
  std::string err;
  ASSERT_TRUE(holder_.Load(&err)) << err;
  EXPECT_EQ(holder_.Current()->package->state(), reader::State::kUnfinished);
  ASSERT_EQ(reports_.size(), 1u);
  Put(Compile("two"));
  disk.now += 200;
  EXPECT_EQ(Text(*holder_.Current()->package), "two");
}

// The author's loop: nothing is served before the first complete build, the file is read only
// when the loop says a build completed, and a failed build's package is never taken.
TEST_F(HolderTest, WithoutStampChecksOnlyTakeNowTakesAndOnlyACompletePackage) {
  PackageHolder holder(
      "p.vesk", &kFake, [this](const std::string& line) { reports_.push_back(line); },
      PackageHolder::kNoStampChecks);
  std::vector<std::pair<std::string, std::string>> taken;  // (before, after) texts
  holder.SetOnTaken([&taken](const HeldPackage* before, const HeldPackage& after) {
    taken.emplace_back(before ? Text(*before->package) : "-", Text(*after.package));
  });
  EXPECT_EQ(holder.Current(), nullptr);
  std::string err;
  EXPECT_FALSE(holder.TakeNow(&err));  // no file yet
  EXPECT_NE(err.find("p.vesk"), std::string::npos) << err;

  const std::string one = Compile("one");
  const std::string two = Compile("two");
  Put(Unfinished(one));
  EXPECT_FALSE(holder.TakeNow(&err));
  EXPECT_NE(err.find("unfinished"), std::string::npos) << err;
  EXPECT_EQ(holder.Current(), nullptr);

  Put(one);
  ASSERT_TRUE(holder.TakeNow(&err)) << err;
  Put(two);  // written, but the loop has not said it is complete
  disk.now += 1000;
  EXPECT_EQ(Text(*holder.Current()->package), "one");
  Put(Unfinished(two));
  EXPECT_FALSE(holder.TakeNow(&err));
  EXPECT_EQ(Text(*holder.Current()->package), "one");
  Put(two, /*touch=*/false);  // the same stamp as the file refused
  ASSERT_TRUE(holder.TakeNow(&err)) << err;
  EXPECT_EQ(Text(*holder.Current()->package), "two");
  EXPECT_EQ(taken,
            (std::vector<std::pair<std::string, std::string>>{{"-", "one"}, {"one", "two"}}));
  EXPECT_TRUE(reports_.empty());
}

// The author's loop serves a build from its temporary before the package is in place; should
// the build fail after that, what was served before comes back, its validators with it.
TEST_F(HolderTest, AnUnfinishedBuildTakenIsPutBackWhenItFails) {
  PackageHolder holder("p.vesk", &kFake, nullptr, PackageHolder::kNoStampChecks);
  std::vector<std::string> taken;
  holder.SetOnTaken([&taken](const HeldPackage* before, const HeldPackage& after) {
    taken.push_back((before ? Text(*before->package) : "-") + ">" + Text(*after.package));
  });
  Put(Compile("one"));
  std::string err;
  ASSERT_TRUE(holder.TakeNow(&err)) << err;
  const auto one = holder.Current();
  // The temporary holds what the completion makes a package of.
  const std::string two = Compile("two");
  disk.files["p.vesk.tmp"] = Unfinished(two);
  disk.stamps["p.vesk.tmp"].modified_ns = 7;
  const auto complete = [&two](std::string* bytes) {
    if (*bytes != Unfinished(two)) return false;
    *bytes = two;
    return true;
  };
  std::shared_ptr<const HeldPackage> before;
  ASSERT_TRUE(holder.TakeUnfinished("p.vesk.tmp", complete, &before, &err)) << err;
  EXPECT_EQ(before, one);
  EXPECT_EQ(Text(*holder.Current()->package), "two");
  holder.Restore(before);
  EXPECT_EQ(holder.Current(), one);
  EXPECT_EQ(taken, (std::vector<std::string>{"->one", "one>two", "two>one"}));
  // A completion that refuses the bytes takes nothing.
  EXPECT_FALSE(holder.TakeUnfinished(
      "p.vesk.tmp", [](std::string*) { return false; }, &before, &err));
  EXPECT_NE(err.find("p.vesk.tmp"), std::string::npos) << err;
  EXPECT_EQ(holder.Current(), one);
}

TEST_F(HolderTest, ARebuildTakenAtACheckIsSaidToTheListener) {
  Put(Compile("one"));
  std::string err;
  ASSERT_TRUE(holder_.Load(&err)) << err;
  std::vector<std::string> taken;
  holder_.SetOnTaken([&taken](const HeldPackage* before, const HeldPackage& after) {
    taken.push_back(Text(*before->package) + ">" + Text(*after.package));
  });
  Put(Unfinished(Compile("two")));
  disk.now += 200;
  holder_.Current();
  EXPECT_TRUE(taken.empty());
  Put(Compile("three"));
  disk.now += 200;
  holder_.Current();
  EXPECT_EQ(taken, std::vector<std::string>{"one>three"});
}

}  // namespace
}  // namespace vesk::serve
