/*
 * Builds the new file in one pass: parse the headers and the resource tree, check that the image
 * is a launcher with nothing unexpected behind it, choose the place of the resource section, edit
 * the tree, lay it out, then emit the patched headers, the directory and the data as pieces. The
 * tree and the pieces hold views, so strings made on the way are kept in the copy's `owned`.
 * Pieces are added only after the last check, so a failed call leaves none. The checksum is
 * computed at the very end, over the finished pieces.
 */
#include "image/prepared_copy.h"

#include <algorithm>

#include "format/byte_order.h"
#include "image/pe_image.h"
#include "image/resource_tree.h"

namespace vesk::image {

namespace {

constexpr uint32_t kLauncherStringBlock = 7;  // ids 96 to 111: the launcher's messages
constexpr uint32_t kPackageId = 1;
constexpr uint32_t kVersionId = 1;
constexpr uint32_t kIconGroupId = 1;
constexpr uint32_t kNewSectionCharacteristics = 0x40000040;  // initialised data, readable
constexpr char kResourceSectionName[] = ".rsrc";

// Where the rebuilt resource section goes.
struct Placement {
  bool appended = false;
  size_t header_at = 0;  // its entry in the section table
  uint32_t address = 0;
  uint32_t raw_offset = 0;
  // Stays 0 for an appended section, so that nothing is subtracted from SizeOfInitializedData.
  uint32_t old_raw_size = 0;  // of the section replaced in place
  uint32_t characteristics = kNewSectionCharacteristics;
};

// The string table is what tells a launcher from another GUI program; the cheaper header fields
// are tested first. Sets `*err` only when it returns false.
bool CheckLauncher(const PeImage& image, const ResourceTree& tree, std::string* err) {
  if (image.machine != kMachineI386 && image.machine != kMachineAmd64) {
    *err = "not a launcher image: machine " + std::to_string(image.machine) +
           " is neither i386 nor x86-64";
  } else if (image.subsystem != kSubsystemWindowsGui ||
             (image.characteristics & kFileCharacteristicDll) != 0) {
    *err = "not a launcher image: not a Windows GUI program";
  } else if (tree.FindName(kTypeString, kLauncherStringBlock) == nullptr) {
    *err = "not a launcher image: it has no launcher string table (RT_STRING block 7)";
  } else {
    return true;
  }
  return false;
}

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// The bytes after the last section may only be a certificate table (a signature), which is
// dropped. Sets `*end` to where the copied part of the file ends.
bool CheckTail(std::string_view file, const PeImage& image, uint64_t* end, bool* certificate,
               std::string* err) {
  *end = image.RawEnd();
  const DataDirectory table = image.Directory(kDirectoryCertificate);
  *certificate = table.size != 0;
  if (*certificate) {
    // The order of the tests matters: once the table is known to start at or after `*end` and to
    // finish at the file's size, the subtraction cannot wrap and the range lies within the file.
    // The sum is taken in 64 bits, since both fields are 32 bits wide and could overflow. Zero
    // bytes between the last section and the table pass as alignment fill.
    if (table.address < *end || uint64_t{table.address} + table.size != file.size() ||
        !AllZero(file.substr(*end, table.address - *end))) {
      *err = "the certificate table (" + std::to_string(table.size) + " bytes at " +
             std::to_string(table.address) + ") is not at the end of the file";
      return false;
    }
    return true;
  }
  if (file.size() > *end) {
    *err = std::to_string(file.size() - *end) +
           " bytes after the last section, which a launcher image does not have";
    return false;
  }
  return true;
}

// Rebuilds in place only if the resource directory starts the last section by address and that
// section's raw data also ends last in the file; otherwise growing it would overwrite other data.
// An image with sections is required, which ParsePeImage ensures.
bool FindPlacement(std::string_view file, const PeImage& image, Placement* place,
                   std::string* err) {
  const uint32_t resources = image.Directory(kDirectoryResource).address;
  const Section& last = image.sections.back();
  if (last.virtual_address == resources &&
      uint64_t{last.raw_offset} + last.raw_size == image.RawEnd()) {
    // The section is rebuilt from its start: no other section's bytes may lie in it.
    for (size_t n = 0; n + 1 < image.sections.size(); ++n) {
      // Address order says nothing about the order in the file, so the raw ranges are compared
      // here. A section without raw data has no bytes to lose and is passed over.
      const Section& other = image.sections[n];
      if (other.raw_size != 0 && uint64_t{other.raw_offset} + other.raw_size > last.raw_offset) {
        *err = "section " + std::to_string(n) + " (" + other.name +
               ")'s raw data runs into the resource section, which is rebuilt";
        return false;
      }
    }
    place->header_at = image.section_table_at + (image.sections.size() - 1) * section_field::kSize;
    place->address = last.virtual_address;
    place->raw_offset = last.raw_offset;
    place->old_raw_size = last.raw_size;
    place->characteristics = last.characteristics;
    return true;
  }
  place->appended = true;
  place->header_at = image.section_table_at + image.sections.size() * section_field::kSize;
  // The new entry must fit within SizeOfHeaders, as the first section's data may follow directly,
  // and its 40 bytes must be unused: some images keep other data behind the section table.
  if (place->header_at + section_field::kSize > image.size_of_headers ||
      !AllZero(file.substr(place->header_at, section_field::kSize))) {
    *err = "no room in the headers for another section";
    return false;
  }
  // Both starts are rounded up past everything that exists: raw data ending at 0x1234 with a file
  // alignment of 0x200 puts the new section at 0x1400.
  place->address = static_cast<uint32_t>(image.VirtualEnd());
  place->raw_offset = static_cast<uint32_t>(AlignUp(image.RawEnd(), image.file_alignment));
  return true;
}

// Replaces icon group 1 and the pictures only it names with `pictures`, as new RT_ICON ids:
// the lowest ones free, from 1.
void ReplaceIcon(ResourceTree* tree, const std::vector<IconPicture>& pictures,
                 std::deque<std::string>* owned) {
  // The new icon takes the language of the old group's first entry, or US English if there is
  // none. It is read before the group is removed, because `group` points into the tree.
  uint32_t language = kLanguageEnUs;
  if (const ResourceName* group = tree->FindName(kTypeGroupIcon, kIconGroupId)) {
    if (!group->languages.empty()) language = group->languages.front().language.id;
    std::vector<uint16_t> old_ids;
    for (const ResourceLeaf& leaf : group->languages) {
      if (GroupIconIds(leaf.data, &old_ids)) {
        for (uint16_t id : old_ids) tree->Remove(kTypeIcon, id);
      }
    }
    tree->Remove(kTypeGroupIcon, kIconGroupId);
  }
  std::vector<uint16_t> ids;
  // With three pictures and id 3 still used by another icon, this gives 1, 2, 4. It runs after the
  // removal above, so the ids of the old pictures are free again.
  for (uint16_t id = 1; ids.size() < pictures.size(); ++id) {
    if (tree->FindName(kTypeIcon, id) == nullptr) ids.push_back(id);
  }
  for (size_t n = 0; n < pictures.size(); ++n) {
    tree->Set(kTypeIcon, ids[n], language, pictures[n].data);
  }
  // The tree keeps a view of the group's bytes, so they have to live in `owned` and not in a local
  // string.
  owned->push_back(MakeGroupIcon(pictures, ids));
  tree->Set(kTypeGroupIcon, kIconGroupId, language, owned->back());
}

void Put32(std::string* head, size_t at, uint32_t value) {
  PutLe32(reinterpret_cast<uint8_t*>(head->data()) + at, value);
}

uint32_t Get32(const std::string& head, size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(head.data()) + at);
}

// The headers of the new file, with the rebuilt section of `size` bytes; the checksum is left 0.
void PatchHeaders(const PeImage& image, const Placement& place, uint32_t size, std::string* head) {
  using namespace pe_field;
  const size_t opt = image.optional_header_at;
  const uint32_t raw_size = static_cast<uint32_t>(AlignUp(size, image.file_alignment));
  const size_t at = place.header_at;
  if (place.appended) {
    // The name is shorter than its 8-byte field, and the zeros written first supply the NUL fill.
    head->replace(at, section_field::kSize, section_field::kSize, '\0');
    head->replace(at + section_field::kNameAt, sizeof kResourceSectionName - 1,
                  kResourceSectionName);
    // NumberOfSections is a 16-bit little-endian field, hence the two separate bytes.
    const size_t count_at = image.number_of_sections_at;
    (*head)[count_at] = static_cast<char>(image.sections.size() + 1);
    (*head)[count_at + 1] = static_cast<char>((image.sections.size() + 1) >> 8);
  }
  Put32(head, at + section_field::kVirtualSizeAt, size);
  Put32(head, at + section_field::kVirtualAddressAt, place.address);
  Put32(head, at + section_field::kSizeOfRawDataAt, raw_size);
  Put32(head, at + section_field::kPointerToRawDataAt, place.raw_offset);
  Put32(head, at + section_field::kCharacteristicsAt, place.characteristics);
  // The mapped size counts the exact resource size, not the padded raw size: a section at 0x3000
  // with 0x1234 bytes ends at 0x4234, which rounds to 0x5000 for an alignment of 0x1000.
  Put32(head, opt + kSizeOfImageAt,
        static_cast<uint32_t>(AlignUp(uint64_t{place.address} + size, image.section_alignment)));
  // Only the change in raw size is applied, so the other sections' share is kept: 0x1400 with an
  // old section of 0x800 and a new one of 0xa00 becomes 0x1600.
  Put32(head, opt + kSizeOfInitializedDataAt,
        Get32(*head, opt + kSizeOfInitializedDataAt) - place.old_raw_size + raw_size);
  const size_t directories = image.data_directories_at;
  Put32(head, directories + kDirectoryResource * kDataDirectoryEntrySize, place.address);
  Put32(head, directories + kDirectoryResource * kDataDirectoryEntrySize + 4, size);
  // An image with fewer than five directories has no certificate entry, and writing one would
  // overwrite the bytes behind the array.
  if (image.number_of_directories > kDirectoryCertificate) {
    Put32(head, directories + kDirectoryCertificate * kDataDirectoryEntrySize, 0);
    Put32(head, directories + kDirectoryCertificate * kDataDirectoryEntrySize + 4, 0);
  }
  Put32(head, opt + kCheckSumAt, 0);
}

// The new section's pieces: the directory, then each resource's data at its offset.
void AppendSection(const ResourceTree& tree, const std::vector<uint32_t>& data_at,
                   uint64_t directory_size, uint32_t raw_size, PreparedCopy* copy) {
  // Static, because the padding pieces are views of it that outlive this call. A gap longer than
  // 4096 bytes takes several pieces: 5000 becomes 4096 + 904.
  static const std::string kZeros(4096, '\0');
  uint64_t cursor = directory_size;
  const auto pad_to = [&](uint64_t at) {
    while (cursor < at) {
      const uint64_t n = std::min<uint64_t>(at - cursor, kZeros.size());
      copy->pieces.push_back(std::string_view(kZeros).substr(0, n));
      cursor += n;
    }
  };
  // `data_at` is a flat list matched to the tree by position, so these loops must visit the leaves
  // in the order in which LayoutResourceTree numbered them. The offsets must not go backwards
  // either, since pad_to can only add bytes. With the cursor at 0x58 and the next offset at 0x60,
  // 8 zeros come first.
  size_t n = 0;
  for (const ResourceType& type : tree.types) {
    for (const ResourceName& name : type.names) {
      for (const ResourceLeaf& leaf : name.languages) {
        pad_to(data_at[n++]);
        copy->pieces.push_back(leaf.data);
        cursor += leaf.data.size();
      }
    }
  }
  // Fills the section up to its SizeOfRawData, which is also the end of the file.
  pad_to(raw_size);
}

PrepareError ChangeResources(const PreparedCopyInput& input, ResourceTree* tree, PreparedCopy* copy,
                             std::string* err) {
  copy->owned.emplace_back();
  if (!WriteVersionBlock(input.version, &copy->owned.back(), err)) {
    return PrepareError::kBadVersionText;
  }
  // Removing before setting clears the resource in all its languages; Set alone would leave one
  // stored under another language beside the new one. This also lets a copy prepared before be
  // taken as input without its old package staying behind.
  tree->RemoveType(kTypeVersion);
  tree->Set(kTypeVersion, kVersionId, kLanguageEnUs, copy->owned.back());
  tree->Remove(kTypeRcData, kPackageId);
  tree->Set(kTypeRcData, kPackageId, kLanguageNeutral, input.package);
  if (input.icon != nullptr) ReplaceIcon(tree, *input.icon, &copy->owned);
  return PrepareError::kNone;
}

}  // namespace

uint64_t PreparedCopy::size() const {
  uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  return total;
}

std::string PreparedCopy::Join() const {
  std::string whole;
  for (std::string_view piece : pieces) whole.append(piece);
  return whole;
}

uint32_t ImageChecksum(const std::vector<std::string_view>& pieces) {
  uint64_t sum = 0, length = 0;
  // The state carries over from piece to piece, so a piece of odd length does not shift the words
  // after it. Folding after each word keeps the sum within 16 bits: 0xffff + 0x0002 = 0x10001
  // folds to 0x0002, and a file of just these two words gives 2 + 4 = 6.
  bool odd = false;  // a word's low byte is pending
  for (std::string_view piece : pieces) {
    for (char c : piece) {
      const uint64_t byte = static_cast<uint8_t>(c);
      sum += odd ? byte << 8 : byte;
      odd = !odd;
      if (!odd) sum = (sum & 0xffff) + (sum >> 16);
    }
    length += piece.size();
  }
  // A file of odd length ends with a low byte that the loop added but did not fold.
  sum = (sum & 0xffff) + (sum >> 16);
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum + length);
}

PrepareError MakePreparedCopy(const PreparedCopyInput& input, PreparedCopy* copy,
                              std::string* err) {
  *copy = PreparedCopy();
  const std::string_view file = input.launcher;
  PeImage image;
  ResourceTree tree;
  if (!ParsePeImage(file, &image, err) || !ReadResourceTree(file, image, &tree, err)) {
    return PrepareError::kNotAnImage;
  }
  if (!CheckLauncher(image, tree, err)) return PrepareError::kNotALauncher;
  uint64_t kept_end = 0;
  Placement place;
  if (!CheckTail(file, image, &kept_end, &copy->certificate_removed, err) ||
      !FindPlacement(file, image, &place, err)) {
    return PrepareError::kNotAnImage;
  }
  if (const PrepareError e = ChangeResources(input, &tree, copy, err); e != PrepareError::kNone) {
    return e;
  }
  std::string directory;
  std::vector<uint32_t> data_at;
  uint32_t size = 0;
  // The layout needs the section's address because the data entries hold RVAs, not offsets within
  // the section. That is why the placement is settled first.
  if (!LayoutResourceTree(tree, place.address, &directory, &data_at, &size, err)) {
    return PrepareError::kDoesNotFit;
  }
  const uint64_t raw_size = AlignUp(size, image.file_alignment);
  // Checked in 64 bits before the values are narrowed to the 32-bit header fields.
  if (uint64_t{place.raw_offset} + raw_size > UINT32_MAX ||
      AlignUp(uint64_t{place.address} + size, image.section_alignment) > UINT32_MAX) {
    *err = "the copy would exceed 4 GiB";
    return PrepareError::kDoesNotFit;
  }
  // In place, this cuts the file where the old resource section starts. When appending, it keeps
  // everything up to `kept_end`, without a certificate table, and the resize fills the gap to the
  // aligned start with zeros.
  std::string& head =
      copy->owned.emplace_back(file.substr(0, std::min<uint64_t>(place.raw_offset, kept_end)));
  head.resize(place.raw_offset, '\0');
  PatchHeaders(image, place, size, &head);
  // The view is taken once `head` has its final length, and later writes to it keep that length. A
  // deque does not move its elements when others are added at the end, so the reference stays good
  // too.
  copy->pieces.push_back(head);
  const uint64_t directory_size = directory.size();
  copy->pieces.push_back(copy->owned.emplace_back(std::move(directory)));
  AppendSection(tree, data_at, directory_size, static_cast<uint32_t>(raw_size), copy);
  // PatchHeaders left the field 0, as ImageChecksum requires. The result is written into the
  // buffer that the first piece views, so the piece carries it.
  Put32(&head, image.optional_header_at + pe_field::kCheckSumAt, ImageChecksum(copy->pieces));
  return PrepareError::kNone;
}

}  // namespace vesk::image
