/*
 * Checks the resource tree by editing it in memory, by writing it into a test image and reading it
 * back, and by damaging single fields of such an image. Trees are compared as lists of text lines,
 * which shows order, ids, code pages and data at once. The damage cases each expect a particular
 * phrase in the error, so a refusal for some other reason does not pass.
 */
#include "image/resource_tree.h"

#include <gtest/gtest.h>

#include <functional>

#include "format/byte_order.h"
#include "image/test_image.h"

namespace vesk::image {
namespace {

// Takes raw UTF-16 bytes. Callers pass an explicit length, because a string built from the bare
// literal would end at the first zero byte.
ResourceId Named(std::string utf16) {
  ResourceId id;
  id.named = true;
  id.name = std::move(utf16);
  return id;
}

ResourceLeaf Leaf(uint32_t language, uint32_t code_page, std::string_view data) {
  ResourceLeaf leaf;
  leaf.language.id = language;
  leaf.code_page = code_page;
  leaf.data = data;
  return leaf;
}

// Every (type, name, language) of a tree with its data, in the tree's order.
std::vector<std::string> Listing(const ResourceTree& tree) {
  const auto id = [](const ResourceId& id) {
    // Quotes keep a named entry apart from a numeric one in the listing.
    return id.named ? "'" + id.name + "'" : std::to_string(id.id);
  };
  std::vector<std::string> lines;
  for (const ResourceType& type : tree.types) {
    for (const ResourceName& name : type.names) {
      for (const ResourceLeaf& leaf : name.languages) {
        lines.push_back(id(type.id) + "/" + id(name.id) + "/" + id(leaf.language) + " cp" +
                        std::to_string(leaf.code_page) + " " + std::string(leaf.data));
      }
    }
  }
  return lines;
}

// The leaves view `file`, so the caller must keep the string alive for as long as it looks at
// their data.
bool Read(const std::string& file, ResourceTree* tree, std::string* err) {
  PeImage image;
  return ParsePeImage(file, &image, err) && ReadResourceTree(file, image, tree, err);
}

TEST(ResourceTreeTest, SetKeepsNamesFirstAndIdsAscending) {
  ResourceTree tree;
  tree.Set(10, 5, 0, "e");
  tree.Set(3, 2, 1033, "b");
  tree.Set(10, 1, 0, "a");
  tree.Set(10, 1, 1033, "a-us");
  tree.Set(10, 1, 0, "A");  // replaces
  ResourceName named;
  named.id = Named(std::string("N\0", 2));
  named.languages.push_back(Leaf(0, 0, "n"));
  // Set takes only numeric ids, so the named entry is put in by hand, at the front where the order
  // wants it. Type 10 is the last type, as 3 was placed before it.
  tree.types.back().names.insert(tree.types.back().names.begin(), named);
  // Must land behind the named entry and between ids 1 and 5.
  tree.Set(10, 3, 0, "c");
  EXPECT_EQ(Listing(tree),
            (std::vector<std::string>{"3/2/1033 cp0 b",
                                      "10/'" + std::string("N\0", 2) + "'/0 cp0 n", "10/1/0 cp0 A",
                                      "10/1/1033 cp0 a-us", "10/3/0 cp0 c", "10/5/0 cp0 e"}));
  // Takes out both languages of entry 1. The next call removes the only name of type 3, so the
  // type goes as well and one type is left.
  tree.Remove(10, 1);
  tree.Remove(3, 2);
  EXPECT_EQ(tree.types.size(), 1u);
  EXPECT_EQ(tree.FindName(10, 1), nullptr);
  ASSERT_NE(tree.Find(10, 3, 0), nullptr);
  EXPECT_EQ(tree.Find(10, 3, 0)->data, "c");
  EXPECT_EQ(tree.Find(10, 3, 1033), nullptr);
}

TEST(ResourceTreeTest, WrittenTreeReadsBackTheSame) {
  for (bool plus : {false, true}) {
    test::TestImageLayout layout;
    layout.pe32_plus = plus;
    layout.tree = test::LauncherTree();
    // A named type and a named entry, with their strings.
    ResourceType named_type;
    named_type.id = Named(std::string("M\0Y\0", 4));
    named_type.names.emplace_back();
    named_type.names.back().id = Named(std::string("X\0", 2));
    named_type.names.back().languages.push_back(Leaf(7, 1252, "odd"));
    // Named types belong before the ids, and the writer keeps the order it is given.
    layout.tree.types.insert(layout.tree.types.begin(), named_type);
    const std::string file = test::MakeTestImage(layout);
    ResourceTree read;
    std::string err;
    ASSERT_TRUE(Read(file, &read, &err)) << err;
    // Language 7 and code page 1252 show that values other than the defaults survive the round
    // trip.
    EXPECT_EQ(Listing(read), Listing(layout.tree));
  }
}

TEST(ResourceTreeTest, DataIsPlacedAlignedAfterTheDirectory) {
  ResourceTree tree;
  tree.Set(10, 1, 0, "12345");
  tree.Set(10, 2, 0, "x");
  std::string directory, err;
  std::vector<uint32_t> data_at;
  uint32_t size = 0;
  ASSERT_TRUE(LayoutResourceTree(tree, 0x5000, &directory, &data_at, &size, &err));
  // root (16 + 8), type 10 (16 + 2 * 8), two languages tables (2 * 24), two data entries (32)
  EXPECT_EQ(directory.size(), 24u + 32 + 48 + 32);
  // The directory takes 136 bytes, already a multiple of 8. The first item ends at 136 + 5 = 141,
  // so the second starts at 144.
  EXPECT_EQ(data_at, (std::vector<uint32_t>{136, 144}));
  // The end of the last item, 144 + 1, is not rounded up.
  EXPECT_EQ(size, 145u);
  // The first data entry names RVA 0x5000 + 136 and 5 bytes.
  const auto* entry = reinterpret_cast<const uint8_t*>(directory.data()) + 24 + 32 + 48;
  EXPECT_EQ(GetLe32(entry), 0x5000u + 136);
  EXPECT_EQ(GetLe32(entry + 4), 5u);
}

// A launcher image with its resource directory changed by `damage`, which gets the section's
// bytes in the file.
std::string Damaged(const std::function<void(uint8_t* section, std::string* file)>& damage) {
  test::TestImageLayout layout;
  layout.tree = test::LauncherTree();
  std::string file = test::MakeTestImage(layout);
  // The section pointer goes into the string's own buffer, so a damage function that resizes the
  // file must not use it afterwards.
  damage(reinterpret_cast<uint8_t*>(file.data()) + test::ResourceSectionAt(layout), &file);
  return file;
}

TEST(ResourceTreeTest, RefusesHostileDirectories) {
  // Root: 16 + 5 types * 8 = 56 bytes; the first type entry (RT_ICON) is at 16.
  constexpr size_t kFirstType = 16;
  struct Case {
    const char* what;
    std::function<void(uint8_t*, std::string*)> damage;
    const char* words;
  };
  // Targets are at +4 in an entry, so kFirstType + 4 is the first type's and kFirstType + 12 the
  // second's. 0x80000000 means a subdirectory at offset 0, which is the root; 0x100 lacks the high
  // bit and so claims to be a data entry.
  const Case cases[] = {
      {"type points back to the root",
       [](uint8_t* s, std::string*) { PutLe32(s + kFirstType + 4, 0x80000000); }, "loops"},
      {"two types share a table",
       [](uint8_t* s, std::string*) { PutLe32(s + kFirstType + 12, GetLe32(s + kFirstType + 4)); },
       "reached twice"},
      {"table outside the section",
       [](uint8_t* s, std::string*) { PutLe32(s + kFirstType + 4, 0x80100000); },
       "outside the resource section"},
      {"entry count runs past the section",
       [](uint8_t* s, std::string*) { PutLe16(s + 14, 0xffff); }, "run past the section"},
      {"type is a data entry", [](uint8_t* s, std::string*) { PutLe32(s + kFirstType + 4, 0x100); },
       "ends before the language level"},
      {"name string outside",
       [](uint8_t* s, std::string*) {
         // Recounts the five types as one named and four ids. The total stays the same and the
         // flag fits the position, so the read gets as far as the string at 0xffff00.
         PutLe16(s + 12, 1);
         PutLe16(s + 14, 4);
         PutLe32(s + kFirstType, 0x80ffff00);
       },
       "resource name"},
      {"ids out of order", [](uint8_t* s, std::string*) { PutLe32(s + kFirstType, 6); },
       "id 6 is out of order"},
      {"a name among the ids",
       [](uint8_t* s, std::string*) { PutLe32(s + kFirstType, 0x80000003); },
       "has a name among the ids"},
      {"data outside the file",
       [](uint8_t* s, std::string*) {
         // The first data entry follows the tables: find it by its RVA in the section.
         for (size_t at = 0; at + 16 < 0x200; at += 4) {
           // A data entry is recognised by an RVA from 0x3000 up to 0x31ff followed by a size of
           // 100. Only the size is changed, so the start stays valid and the range runs too far.
           if (GetLe32(s + at) >= 0x3000 && GetLe32(s + at) < 0x3200 &&
               GetLe32(s + at + 4) == 100) {
             PutLe32(s + at + 4, 0x7fffffff);
             return;
           }
         }
       },
       "lies outside the file's sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceTree tree;
    std::string err;
    // The damaged file is a temporary that is gone after this statement, so the tree's leaves must
    // not be looked at below.
    EXPECT_FALSE(Read(Damaged(c.damage), &tree, &err));
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
  }
}

TEST(ResourceTreeTest, ImageWithoutResourcesHasAnEmptyTree) {
  test::TestImageLayout layout;
  std::string file = test::MakeTestImage(layout);
  // Clear the resource data directory.
  PutLe32(reinterpret_cast<uint8_t*>(file.data()) + test::kOptionalHeaderAt + 96 + 16, 0);
  // The size is cleared along with the address, because ReadResourceTree treats the directory as
  // absent only when both are zero.
  PutLe32(reinterpret_cast<uint8_t*>(file.data()) + test::kOptionalHeaderAt + 96 + 20, 0);
  ResourceTree tree;
  std::string err;
  ASSERT_TRUE(Read(file, &tree, &err)) << err;
  EXPECT_TRUE(tree.types.empty());
}

}  // namespace
}  // namespace vesk::image
