/*
 * Binds packages into launcher images built in memory and reads the results back with the same
 * parser that the code under test uses. The parameterized tests run over PE32 and PE32+, with the
 * resources in the last section or not, so that both the rebuild in place and the appended section
 * are covered. Further tests add a certificate table, take damaged images from test data files,
 * and change an image's layout or its bytes to provoke a particular refusal. Where a parsed tree
 * is kept, the string it was read from must stay alive beside it.
 */
#include "image/prepared_copy.h"

#include <gtest/gtest.h>

#include <functional>

#include "format/byte_order.h"
#include "image/pe_image.h"
#include "image/resource_tree.h"
#include "image/test_image.h"

namespace vesk::image {
namespace {

const std::string kPackage = "PGCF and the rest of a package";
const std::string kOtherPackage(3000, 'p');

VersionInfo Info() {
  VersionInfo info;
  info.file_version = {2, 0, 0, 5};
  info.internal_name = "site";
  info.original_filename = "site.exe";
  return info;
}

// Expects success, so it serves only the cases that should bind. Join returns a string of its own,
// which is why the result may outlive `copy`, `input` and the version strings the pieces point to.
std::string Bind(std::string_view launcher, std::string_view package,
                 const std::vector<IconPicture>* icon = nullptr, bool* certificate = nullptr) {
  PreparedCopyInput input{launcher, package, Info(), icon};
  PreparedCopy copy;
  std::string err;
  EXPECT_EQ(MakePreparedCopy(input, &copy, &err), PrepareError::kNone) << err;
  if (certificate) *certificate = copy.certificate_removed;
  return copy.Join();
}

struct Parsed {
  PeImage image;
  ResourceTree tree;
};

// The returned tree views the bytes of `file`, so the caller must pass a string that lives as long
// as the result, never a temporary.
Parsed Parse(const std::string& file) {
  Parsed parsed;
  std::string err;
  EXPECT_TRUE(ParsePeImage(file, &parsed.image, &err)) << err;
  EXPECT_TRUE(ReadResourceTree(file, parsed.image, &parsed.tree, &err)) << err;
  return parsed;
}

// The checksum computed plainly: the words of the file with the field at `at` skipped.
uint32_t PlainChecksum(const std::string& file, size_t at) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    // The 4-byte field is two words, at `at` and `at` + 2. Skipping them equals summing zeros,
    // which is the state in which the real checksum was taken. `at` must be even, or neither
    // comparison would match.
    if (i == at || i == at + 2) continue;
    uint32_t word = static_cast<uint8_t>(file[i]);
    // A last odd byte counts as a word whose high byte is 0.
    if (i + 1 < file.size()) word |= static_cast<uint8_t>(file[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return static_cast<uint32_t>(((sum & 0xffff) + (sum >> 16)) + file.size());
}

std::string RawBytes(const std::string& file, const Section& section) {
  return file.substr(section.raw_offset, section.raw_size);
}

// The first parameter selects PE32+, the second whether the resources are the last section.
class PreparedCopyTest : public testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  test::TestImageLayout Layout() const {
    test::TestImageLayout layout;
    layout.pe32_plus = std::get<0>(GetParam());
    layout.resources_last = std::get<1>(GetParam());
    layout.tree = test::LauncherTree();
    return layout;
  }
};

TEST_P(PreparedCopyTest, CarriesThePackageAndKeepsEverythingElse) {
  const std::string launcher = test::MakeTestImage(Layout());
  const std::string copy = Bind(launcher, kPackage);
  const Parsed before = Parse(launcher), after = Parse(copy);

  // The resources: the package, the new version block, the rest as they were.
  ResourceTree expected = test::LauncherTree();
  std::string version, err;
  ASSERT_TRUE(WriteVersionBlock(Info(), &version, &err));
  // The tree that the launcher was built from is edited the same way as the copy should have been,
  // so the comparison below also catches a resource that was lost, added or moved to another type.
  expected.Set(kTypeVersion, 1, kLanguageEnUs, version);
  expected.Set(kTypeRcData, 1, kLanguageNeutral, kPackage);
  ASSERT_EQ(after.tree.types.size(), expected.types.size());
  for (size_t t = 0; t < expected.types.size(); ++t) {
    ASSERT_EQ(after.tree.types[t].names.size(), expected.types[t].names.size());
    for (size_t n = 0; n < expected.types[t].names.size(); ++n) {
      const ResourceName& a = after.tree.types[t].names[n];
      const ResourceName& e = expected.types[t].names[n];
      EXPECT_EQ(a.id, e.id);
      // One language per name shows that no older version block or package is left beside the new
      // one.
      ASSERT_EQ(a.languages.size(), 1u);
      EXPECT_EQ(a.languages[0].language, e.languages[0].language);
      EXPECT_EQ(a.languages[0].data, e.languages[0].data) << t << "/" << n;
    }
  }

  // Every other section byte for byte, in the same place.
  const size_t sections = before.image.sections.size();
  // Rebuilding in place keeps the number of sections; the other layout gains one at the end.
  ASSERT_EQ(after.image.sections.size(), sections + (Layout().resources_last ? 0 : 1));
  for (size_t s = 0; s < sections; ++s) {
    // The resource section is skipped because it is replaced in place in one layout; for the other
    // layout the old one is compared separately below.
    if (before.image.sections[s].name == ".rsrc") continue;
    EXPECT_EQ(after.image.sections[s].raw_offset, before.image.sections[s].raw_offset);
    EXPECT_EQ(RawBytes(copy, after.image.sections[s]),
              RawBytes(launcher, before.image.sections[s]));
  }
  if (!Layout().resources_last) {
    // The old section is left where it was, its bytes unchanged.
    EXPECT_EQ(RawBytes(copy, after.image.sections[1]),
              RawBytes(launcher, before.image.sections[1]));
  }

  // The headers describe the new file.
  const Section& last = after.image.sections.back();
  EXPECT_EQ(after.image.Directory(kDirectoryResource).address, last.virtual_address);
  EXPECT_EQ(after.image.Directory(kDirectoryResource).size, last.virtual_size);
  EXPECT_EQ(last.raw_offset + last.raw_size, copy.size());
  const size_t opt = after.image.optional_header_at;
  const auto field = [&](size_t at) {
    return GetLe32(reinterpret_cast<const uint8_t*>(copy.data()) + opt + at);
  };
  // SizeOfImage is rounded from the exact resource size, VirtualEnd from the longer of that and
  // the raw size. They agree because the file alignment 0x200 divides the section alignment
  // 0x1000, so the padding does not reach a new page.
  EXPECT_EQ(field(pe_field::kSizeOfImageAt), after.image.VirtualEnd());
  // Compared with a second, simpler computation over the joined file, so a mistake in how words
  // are carried across pieces would show.
  EXPECT_EQ(field(pe_field::kCheckSumAt), PlainChecksum(copy, opt + pe_field::kCheckSumAt));
}

// Holds for both layouts: where the first binding appends a section, the second finds it last and
// rebuilds it in place. The old package must leave no trace in the sizes or in the padding.
TEST_P(PreparedCopyTest, BindingACopyAgainIsBindingTheLauncherAfresh) {
  const std::string launcher = test::MakeTestImage(Layout());
  const std::string once = Bind(launcher, kOtherPackage);
  const std::string twice = Bind(once, kPackage);
  EXPECT_EQ(twice, Bind(launcher, kPackage));
  // The first package has 3000 bytes and the second far fewer, so the file has to shrink; a
  // section that could only grow would fail here.
  EXPECT_LT(twice.size(), once.size());
  EXPECT_EQ(Bind(twice, kOtherPackage), once);
  EXPECT_EQ(Bind(launcher, kPackage), Bind(launcher, kPackage));  // no time stamps, no random fill
}

TEST_P(PreparedCopyTest, IconReplacesGroupOneAndItsPictures) {
  const std::string launcher = test::MakeTestImage(Layout());
  const std::string a(40, 'a'), b(50, 'b'), c(7, 'c');
  // The length is given because the entries contain NUL bytes, at which a plain conversion would
  // stop. Bytes 8 to 11 hold the picture's length: 0x28 is the 40 bytes of `a`, 0x32 the 50 of `b`
  // and 7 the length of `c`.
  const auto entry = [](const char* bytes) { return std::string_view(bytes, 12); };
  const std::vector<IconPicture> icon = {{entry("\x30\x30\0\0\1\0\x20\0\x28\0\0\0"), a},
                                         {entry("\x10\x10\0\0\1\0\x20\0\x32\0\0\0"), b},
                                         {entry("\x08\x08\0\0\1\0\x20\0\x07\0\0\0"), c}};
  const std::string copy = Bind(launcher, kPackage, &icon);
  const Parsed after = Parse(copy);  // its views point into `copy`
  // The new pictures can start at id 1 only if the launcher's own ones were removed first, and the
  // check for id 4 shows that none of those is left over.
  for (uint16_t id = 1; id <= 3; ++id) {
    ASSERT_NE(after.tree.Find(kTypeIcon, id, kLanguageEnUs), nullptr) << id;
    EXPECT_EQ(after.tree.Find(kTypeIcon, id, kLanguageEnUs)->data, icon[id - 1].data);
  }
  ASSERT_EQ(after.tree.FindName(kTypeIcon, 4), nullptr);
  const ResourceLeaf* group = after.tree.Find(kTypeGroupIcon, 1, kLanguageEnUs);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->data, MakeGroupIcon(icon, {1, 2, 3}));
  EXPECT_NE(after.tree.FindName(kTypeString, 7), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PreparedCopyTest,
                         testing::Combine(testing::Bool(), testing::Bool()));

TEST(PreparedCopySignatureTest, CertificateTableIsDropped) {
  test::TestImageLayout layout;
  layout.tree = test::LauncherTree();
  std::string launcher = test::MakeTestImage(layout);
  const std::string plain = Bind(launcher, kPackage);
  // The directories start 96 bytes into a PE32 optional header, so the certificate entry is at 96
  // + 8 * 4 = 128.
  uint8_t* directory = reinterpret_cast<uint8_t*>(launcher.data()) + test::kOptionalHeaderAt + 96 +
                       8 * kDirectoryCertificate;
  // The table's file offset is the image's length before the 24 bytes are added, so the entry is
  // written first. Appending may also move the string's buffer, after which `directory` must not
  // be used.
  PutLe32(directory, static_cast<uint32_t>(launcher.size()));
  PutLe32(directory + 4, 24);
  launcher += std::string(24, '\x5a');
  bool removed = false;
  // Equality with the copy of the unsigned launcher shows that the directory entry was cleared
  // along with the bytes.
  EXPECT_EQ(Bind(launcher, kPackage, nullptr, &removed), plain);
  EXPECT_TRUE(removed);
}

// The section header of .reloc, the second section of a test image whose resources come last.
constexpr size_t kRelocHeader = test::kOptionalHeaderAt + 224 + section_field::kSize;

// Points the data entry of the image's first resource at `rva`, `size` bytes.
void RedirectFirstLeaf(std::string* file, uint32_t rva, uint32_t size) {
  const Parsed parsed = Parse(*file);
  const ResourceLeaf& leaf = parsed.tree.types.front().names.front().languages.front();
  const Section& section = parsed.image.sections.back();
  const uint64_t at = static_cast<uint64_t>(leaf.data.data() - file->data());
  uint8_t entry[8];
  PutLe32(entry, static_cast<uint32_t>(section.virtual_address + at - section.raw_offset));
  PutLe32(entry + 4, static_cast<uint32_t>(leaf.data.size()));
  const size_t found =
      file->find(std::string_view(reinterpret_cast<const char*>(entry), 8), section.raw_offset);
  // Without a match the writes below would land outside the string.
  ASSERT_NE(found, std::string::npos);
  PutLe32(reinterpret_cast<uint8_t*>(file->data()) + found, rva);
  PutLe32(reinterpret_cast<uint8_t*>(file->data()) + found + 4, size);
}

// Images found by fuzzing, each once bound into a copy that did not read back: one whose
// resources rebuilt in place would have cut the raw data of a section lying inside them (a
// section table pointing past the end), one whose new resource section started within the raw
// span of the section before it (longer than its VirtualSize), where a reader looks it up, and
// one with a resource of no bytes, laid out at the new section's very end, in no section.
TEST(PreparedCopyRefusalTest, NeverWritesAnImageThatDoesNotReadBack) {
  const struct {
    const char* file;
    PrepareError error;
    const char* words;
  } cases[] = {
      {"section-inside-resources.exe", PrepareError::kNotAnImage, "runs into the resource section"},
      {"raw-longer-than-virtual.exe", PrepareError::kNone, ""},
      {"empty-resource-last.exe", PrepareError::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = test::ReadTestFile(std::string(VESK_IMAGE_TESTDATA "/") + c.file);
    // Stops at a missing or unreadable test file, which would otherwise look like a damaged image.
    ASSERT_FALSE(file.empty());
    PreparedCopy copy;
    std::string err;
    EXPECT_EQ(MakePreparedCopy({file, kPackage, Info(), nullptr}, &copy, &err), c.error);
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
    // A refused image has no pieces to read back.
    if (c.error != PrepareError::kNone) continue;
    const std::string bound = copy.Join();  // the parsed tree's views point into it
    const Parsed parsed = Parse(bound);
    const ResourceLeaf* package = parsed.tree.Find(kTypeRcData, 1, kLanguageNeutral);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->data, kPackage);
  }
}

TEST(PreparedCopyRefusalTest, RefusesWhatIsNotALauncherOrCannotTakeTheSection) {
  using LayoutChange = std::function<void(test::TestImageLayout*)>;
  using FileChange = std::function<void(const test::TestImageLayout&, std::string*)>;
  const auto put32 = [](std::string* file, size_t at, uint32_t value) {
    PutLe32(reinterpret_cast<uint8_t*>(file->data()) + at, value);
  };
  const size_t certificate = test::kOptionalHeaderAt + 96 + 8 * kDirectoryCertificate;
  // Each case changes the layout before the image is built, the bytes afterwards, or both. Single
  // bytes hit the high half of a little-endian field: offset 23 from the signature is the upper
  // byte of Characteristics, where 0x20 sets the DLL flag 0x2000. The header slot made non-zero is
  // the fourth, 3 * 40 = 120 bytes into the section table.
  const struct {
    const char* what;
    LayoutChange spec_change;
    FileChange file_change;
    PrepareError error;
    const char* words;
  } cases[] = {
      {"no string table", [](test::TestImageLayout* s) { s->tree.RemoveType(kTypeString); },
       nullptr, PrepareError::kNotALauncher, "no launcher string table"},
      {"no resources at all", [](test::TestImageLayout* s) { s->tree = ResourceTree(); }, nullptr,
       PrepareError::kNotALauncher, "no launcher string table"},
      {"a console program", [](test::TestImageLayout* s) { s->subsystem = 3; }, nullptr,
       PrepareError::kNotALauncher, "not a Windows GUI program"},
      {"a DLL", nullptr,
       [](const test::TestImageLayout&, std::string* f) { (*f)[test::kPeAt + 23] |= 0x20; },
       PrepareError::kNotALauncher, "not a Windows GUI program"},
      {"another machine", nullptr,
       [](const test::TestImageLayout&, std::string* f) { (*f)[test::kPeAt + 5] = 0x2a; },
       PrepareError::kNotALauncher, "machine"},
      {"bytes after the sections", nullptr,
       [](const test::TestImageLayout&, std::string* f) { *f += "tail"; },
       PrepareError::kNotAnImage, "4 bytes after the last section"},
      {"certificate table not at the end", nullptr,
       [=](const test::TestImageLayout&, std::string* f) {
         // A table at 0x400 with 16 bytes ends at 0x410, not at the end of the file.
         put32(f, certificate, 0x400);
         put32(f, certificate + 4, 16);
       },
       PrepareError::kNotAnImage, "certificate table"},
      {"no room for a section header", [](test::TestImageLayout* s) { s->resources_last = false; },
       [](const test::TestImageLayout&, std::string* f) {
         (*f)[test::kOptionalHeaderAt + 224 + 3 * 40] = 'x';
       },
       PrepareError::kNotAnImage, "no room in the headers"},
      {"a resource loop", nullptr,
       [=](const test::TestImageLayout& s, std::string* f) {
         // The root directory has a 16-byte header, and the second half of its first entry is at
         // +4. The top bit marks a subdirectory and the remaining offset 0 is the root itself, so
         // the walk would return to where it began.
         put32(f, test::ResourceSectionAt(s) + 16 + 4, 0x80000000);
       },
       PrepareError::kNotAnImage, "loops"},
      {"cut", nullptr,
       [](const test::TestImageLayout&, std::string* f) { f->resize(f->size() - 0x100); },
       PrepareError::kNotAnImage, "lies outside the file"},
      {"an empty resource in a section without raw data, placed past the end", nullptr,
       [=](const test::TestImageLayout&, std::string* f) {
         // Section and resource both have size 0, so there are no bytes to miss; only the position
         // 0x100000 shows that the resource lies outside.
         put32(f, kRelocHeader + section_field::kSizeOfRawDataAt, 0);
         put32(f, kRelocHeader + section_field::kPointerToRawDataAt, 0x100000);
         RedirectFirstLeaf(f, 0x2000, 0);  // .reloc's address
       },
       PrepareError::kNotAnImage, "lies outside the file's sections"},
      {"another section's raw data inside the resource section rebuilt in place", nullptr,
       [=](const test::TestImageLayout& s, std::string* f) {
         // Moves just the file offset and leaves the addresses in order, so the header checks
         // still pass and the refusal comes from the comparison of raw ranges.
         put32(f, kRelocHeader + section_field::kPointerToRawDataAt,
               static_cast<uint32_t>(test::ResourceSectionAt(s)));
       },
       PrepareError::kNotAnImage, "section 1 (.reloc)'s raw data runs into the resource section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestImageLayout layout;
    layout.tree = test::LauncherTree();
    // A case without a change holds an empty function, which would throw if called.
    if (c.spec_change) c.spec_change(&layout);
    std::string file = test::MakeTestImage(layout);
    if (c.file_change) c.file_change(layout, &file);
    PreparedCopy copy;
    std::string err;
    EXPECT_EQ(MakePreparedCopy({file, kPackage, Info(), nullptr}, &copy, &err), c.error);
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vesk::image
