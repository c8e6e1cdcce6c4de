// vesk info: the header, the state and the totals of a package.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "vesk/commands.h"
#include "vesk/tool_common.h"
#include "vesk/utf8_name.h"

namespace vesk::tool {

namespace {

// The longest labels have 18 characters, so padding to 19 lines up the values in one column.
void PrintField(const char* label, const std::string& value) {
  std::printf("%-19s %s\n", label, value.c_str());
}

std::string Number(uint64_t value) { return std::to_string(value); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
  return text;
}

// The magic's four bytes as text when they are printable, else in hex.
std::string Magic(uint32_t magic) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    // Takes the lowest byte first, the order the bytes have in a little-endian file: 0x44434241
    // gives "ABCD". A single unprintable byte turns the whole value to hex, so 0x00434241 gives
    // "0x00434241".
    const char c = static_cast<char>(magic >> shift);
    if (c < 0x20 || c > 0x7e) return Hex(magic);
    text += c;
  }
  return text;
}

// Stored size as a share of the size: "35.2%"; "-" when there is nothing to compress.
std::string Ratio(uint64_t stored, uint64_t size) {
  if (size == 0) return "-";
  char text[32];
  // 100.0 makes the sum a double, so nothing is cut to whole numbers: 352 of 1000 gives "35.2%".
  // The result passes 100% when the stored size is the larger.
  std::snprintf(text, sizeof text, "%.1f%%", stored * 100.0 / size);
  return text;
}

void PrintText(const std::string& path, const reader::Package& package) {
  const reader::Header& header = package.header();
  PrintField("package:", path);
  PrintField("file size:", Number(package.file_size()) + " bytes");
  // For a package held inside an image, the file size above covers the whole image, so the
  // package's own size and place are given here.
  if (package.in_image()) {
    PrintField("in image:", "RCDATA 1, " + Number(package.package_size()) + " bytes at offset " +
                                Number(package.package_offset()));
  }
  PrintField("state:", reader::StateName(package.state()));
  PrintField("magic:", Magic(header.magic));
  PrintField("version:", Hex(header.version));
  PrintField("header size:", Number(header.header_size));
  PrintField("index offset:", Number(header.index_offset));
  PrintField("index size:", Number(header.index_size));
  PrintField("index stored size:", Number(header.index_stored_size));
  PrintField("entry count:", Number(header.entry_count));
  PrintField("default topic:", reader::DisplayName(package.default_topic()));
  PrintField("total size:", Number(package.total_size()) + " bytes");
  PrintField("total stored size:", Number(package.total_stored_size()) + " bytes");
  PrintField("ratio:", Ratio(package.total_stored_size(), package.total_size()));
}

// Carries fewer fields than the text: path, file size, image offset, magic, version, header size
// and ratio are left out. ordered_json keeps the keys in the order written here.
void PrintJson(const reader::Package& package) {
  const reader::Header& header = package.header();
  nlohmann::ordered_json info = {
      {"state", reader::StateName(package.state())},
      {"package_size", package.package_size()},
      {"entry_count", header.entry_count},
      {"default_topic", NameToUtf8(package.default_topic())},
      {"index_offset", header.index_offset},
      {"index_size", header.index_size},
      {"index_stored_size", header.index_stored_size},
      {"total_size", package.total_size()},
      {"total_stored_size", package.total_stored_size()},
  };
  // dump throws on a string that is not valid UTF-8, which is why the topic goes through
  // NameToUtf8 and not DisplayName.
  std::printf("%s\n", info.dump(2).c_str());
}

}  // namespace

int RunInfo(int argc, char** argv) {
  CLI::App app("Shows a package's size, state, header fields and totals.", "vesk info");
  PackageArguments args;
  const int status = ParsePackageArguments(app, "print one JSON object", argc, argv, &args);
  // args.package is used only after kContinue; another status is already the exit code.
  if (status != kContinue) return status;
  if (args.json) {
    PrintJson(*args.package);
  } else {
    PrintText(args.path, *args.package);
  }
  // Comes after the printing, so a package that ends in kExitFaults still has its fields shown.
  return ReportState(args.path, *args.package) ? kExitOk : kExitFaults;
}

}  // namespace vesk::tool
