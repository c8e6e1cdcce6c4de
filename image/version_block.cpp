/*
 * Serializes version details into a Windows version resource and converts the texts and numbers it
 * needs. WriteVersionBlock builds the tree from the leaves up: each text passes through
 * Utf8ToUtf16 and becomes a string node, and finished nodes are handed as bytes to their parent's
 * Node call. FixedPart packs the numeric versions for the root. The 16-bit lengths are checked
 * once, on the finished root.
 */
#include "image/version_block.h"

#include <utility>
#include <vector>

#include "format/byte_order.h"

namespace vesk::image {

namespace {

constexpr size_t kNodeHeaderSize = 6;  // wLength, wValueLength, wType
constexpr size_t kFixedPartSize = 52;
constexpr uint32_t kFixedSignature = 0xfeef04bd;
constexpr uint32_t kFixedStructureVersion = 0x10000;
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;
constexpr uint16_t kTranslationLanguage = 0x0409;
constexpr uint16_t kTranslationCodePage = 1200;

// Rounds the size up to a multiple of 4: 30 bytes become 32, and 32 stay 32.
void PadTo4(std::string* out) { out->resize((out->size() + 3) / 4 * 4, '\0'); }

void Put16(std::string* out, size_t at, uint16_t value) {
  PutLe16(reinterpret_cast<uint8_t*>(out->data()) + at, value);
}

void Append32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 4);
}

// One node, its children already written (each padded but the last); keys are ASCII.
std::string Node(std::string_view key, uint16_t type, std::string_view value, uint16_t value_length,
                 const std::vector<std::string>& children) {
  // The header is reserved as zeros and filled last, when the length is known. For "Translation"
  // that is 6 + 22 + 2 = 30 bytes, padded to 32, plus a 4-byte value: 36.
  std::string node(kNodeHeaderSize, '\0');
  // Adding a zero high byte makes UTF-16LE of ASCII characters only.
  for (char c : key) node.append({c, '\0'});
  node.append(2, '\0');
  PadTo4(&node);
  node.append(value);
  for (const std::string& child : children) {
    // Padding goes before a child rather than after it, so a node's length excludes trailing
    // padding. Starting each child on a multiple of 4 also keeps the padding inside it aligned
    // within the parent.
    PadTo4(&node);
    node.append(child);
  }
  Put16(&node, 0, static_cast<uint16_t>(node.size()));
  Put16(&node, 2, value_length);
  Put16(&node, 4, type);
  return node;
}

std::string FixedPart(const VersionInfo& info) {
  // Two 16-bit parts share one field, the earlier part on top: 3.1.4.1592 gives 0x00030001 and
  // 0x00040638.
  const auto high = [](const FourPartVersion& v) { return (uint32_t{v[0]} << 16) | v[1]; };
  const auto low = [](const FourPartVersion& v) { return (uint32_t{v[2]} << 16) | v[3]; };
  std::string fixed;
  // The thirteen 32-bit fields make the 52 bytes of kFixedPartSize; adding or dropping one would
  // break that match.
  for (uint32_t field :
       {kFixedSignature, kFixedStructureVersion, high(info.file_version), low(info.file_version),
        high(info.product_version), low(info.product_version), kFixedFileFlagsMask, 0u,
        kFixedFileOsWindows32, kFixedFileTypeApp, 0u, 0u, 0u}) {
    Append32(&fixed, field);
  }
  return fixed;
}

// One code point from `text` at `*i`; false for a malformed, overlong or surrogate sequence.
bool DecodeUtf8(std::string_view text, size_t* i, uint32_t* code) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise turn negative and
  // miss the range tests.
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(*i);
  size_t extra = 0;
  // The lead byte tells how many bytes follow. 0xc0 and 0xc1 could only start overlong forms, and
  // 0xf5 and above would pass U+10FFFF.
  if (lead < 0x80) {
    extra = 0;
  } else if (lead >= 0xc2 && lead < 0xe0) {
    extra = 1;
  } else if (lead >= 0xe0 && lead < 0xf0) {
    extra = 2;
  } else if (lead >= 0xf0 && lead < 0xf5) {
    extra = 3;
  } else {
    return false;
  }
  // Checked before any following byte is read, so a sequence cut off at the end of the text fails
  // without reading past it.
  if (text.size() - *i <= extra) return false;
  *code = extra == 0 ? lead : lead & (0x3f >> extra);
  // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(*i + k) & 0xc0) != 0x80) return false;
    *code = (*code << 6) | (byte(*i + k) & 0x3f);
  }
  // Indexed by the number of extra bytes. It catches overlong forms that the lead byte allows: e0
  // 80 af decodes to 0x2f, below 0x800.
  static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (*code < kSmallest[extra] || *code > 0x10ffff || (*code >= 0xd800 && *code < 0xe000)) {
    return false;
  }
  *i += extra + 1;
  return true;
}

void AppendUnit(std::string* out, uint32_t unit) {
  out->push_back(static_cast<char>(unit & 0xff));
  out->push_back(static_cast<char>(unit >> 8));
}

}  // namespace

bool ParseFourPartVersion(std::string_view text, FourPartVersion* version) {
  size_t part = 0;
  uint32_t value = 0;
  bool digits = false;
  // The loop runs one step past the text so that its end closes the last part just as a dot does.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // Rejects an empty part, as in "1..3.4", and a fifth part before it is stored. Parts already
      // stored remain in *version after a failure.
      if (!digits || part >= 4) return false;
      (*version)[part++] = static_cast<uint16_t>(value);
      value = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      digits = true;
      // Testing after every digit keeps the value small enough that the next multiplication cannot
      // wrap, however long the number is.
      if (value > 65535) return false;
    } else {
      return false;
    }
  }
  return part == 4;
}

std::string VersionText(const FourPartVersion& version) {
  return std::to_string(version[0]) + ", " + std::to_string(version[1]) + ", " +
         std::to_string(version[2]) + ", " + std::to_string(version[3]);
}

bool Utf8ToUtf16(std::string_view text, std::string* utf16) {
  utf16->clear();
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    if (!DecodeUtf8(text, &i, &code)) return false;
    // Code points above 0xffff need a surrogate pair: U+1F600 leaves 0xf600, whose top bits give
    // 0xd83d and low ten bits 0xde00.
    if (code >= 0x10000) {
      AppendUnit(utf16, 0xd800 + ((code - 0x10000) >> 10));
      AppendUnit(utf16, 0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      AppendUnit(utf16, code);
    }
  }
  return true;
}

bool WriteVersionBlock(const VersionInfo& info, std::string* block, std::string* err) {
  const std::pair<const char*, std::string> strings[] = {
      {"CompanyName", info.company},
      {"FileDescription", info.description},
      {"FileVersion", VersionText(info.file_version)},
      {"InternalName", info.internal_name},
      {"LegalCopyright", info.copyright},
      {"OriginalFilename", info.original_filename},
      {"ProductName", info.product_name},
      {"ProductVersion", VersionText(info.product_version)},
  };
  std::vector<std::string> values;
  for (const auto& [key, text] : strings) {
    std::string utf16;
    if (!Utf8ToUtf16(text, &utf16)) {
      *err = std::string(key) + " \"" + text + "\" is not UTF-8 text";
      return false;
    }
    // The terminating NUL is part of the value and of its length, which counts 16-bit units: "My
    // App" has 7 units in 14 bytes, and an empty text has 1.
    utf16.append(2, '\0');
    values.push_back(Node(key, kTypeText, utf16, static_cast<uint16_t>(utf16.size() / 2), {}));
  }
  std::string translation;
  AppendUnit(&translation, kTranslationLanguage);
  AppendUnit(&translation, kTranslationCodePage);
  const std::string table = Node("040904b0", kTypeText, "", 0, values);
  const std::string string_info = Node("StringFileInfo", kTypeText, "", 0, {table});
  const std::string var = Node("Translation", kTypeBinary, translation, 4, {});
  const std::string var_info = Node("VarFileInfo", kTypeText, "", 0, {var});
  *block = Node("VS_VERSION_INFO", kTypeBinary, FixedPart(info), kFixedPartSize,
                {string_info, var_info});
  // Every node lies within the root, so its length is the one that can overflow.
  if (block->size() > 0xffff) {
    *err = "the version texts are too long for a version block (65535 bytes)";
    // *block already holds the oversized bytes here, so callers may use it only after a true
    // result.
    return false;
  }
  return true;
}

}  // namespace vesk::image
