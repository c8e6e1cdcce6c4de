// vesk list: one line per entry in index order, then the totals.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "vesk/commands.h"
#include "vesk/tool_common.h"
#include "vesk/utf8_name.h"

namespace vesk::tool {

namespace {

const char* Method(const reader::Entry& entry) { return entry.compressed ? "deflate" : "stored"; }

// Columns as wide as their widest cell, the totals included; the name comes last, unpadded.
void PrintText(const reader::Package& package) {
  const std::vector<reader::Entry>& entries = package.entries();
  const std::string total_size = std::to_string(package.total_size());
  const std::string total_stored = std::to_string(package.total_stored_size());
  // Starts from the widths of the headings "size" and "stored". The total can be wider than each
  // entry: 9000 and 8000 add up to 17000, which needs 5 columns.
  int size_width = std::max<int>(4, total_size.size());
  int stored_width = std::max<int>(6, total_stored.size());
  // A first pass over the entries only measures, since the heading must be printed at the final
  // width before the first row.
  for (const reader::Entry& entry : entries) {
    size_width = std::max<int>(size_width, std::to_string(entry.size).size());
    stored_width = std::max<int>(stored_width, std::to_string(entry.stored_size).size());
  }
  std::printf("%*s  %*s  %-7s  %s\n", size_width, "size", stored_width, "stored", "method", "name");
  for (const reader::Entry& entry : entries) {
    std::printf("%*s  %*s  %-7s  %s\n", size_width, std::to_string(entry.size).c_str(),
                stored_width, std::to_string(entry.stored_size).c_str(), Method(entry),
                reader::DisplayName(entry.name).c_str());
  }
  // The totals row leaves the method blank and puts the entry count in the name column.
  std::printf("%*s  %*s  %-7s  %s\n", size_width, total_size.c_str(), stored_width,
              total_stored.c_str(), "", Count(entries.size(), "entry", "entries").c_str());
}

void PrintJson(const reader::Package& package) {
  // Made an array explicitly, so a package without entries prints [] and not null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const reader::Entry& entry : package.entries()) {
    // Names go through NameToUtf8 because dump throws on invalid UTF-8. `compressed` is turned
    // into true or false, where the text output shows a method name.
    entries.push_back({
        {"name", NameToUtf8(entry.name)},
        {"size", entry.size},
        {"stored_size", entry.stored_size},
        {"compressed", entry.compressed != 0},
        {"offset", entry.offset},
        {"checksum", entry.checksum},
    });
  }
  // Each inner pair starts with a string, so the library reads the outer braces as an object and
  // not as an array.
  const nlohmann::ordered_json list = {
      {"default_topic", NameToUtf8(package.default_topic())},
      {"entries", std::move(entries)},
  };
  std::printf("%s\n", list.dump(2).c_str());
}

}  // namespace

int RunList(int argc, char** argv) {
  CLI::App app("Lists a package's entries in index order: size, stored size, method, name.",
               "vesk list");
  PackageArguments args;
  const int status = ParsePackageArguments(app, "print one JSON object", argc, argv, &args);
  // Any status but kContinue ends the command here, before args.package is used.
  if (status != kContinue) return status;
  if (args.json) {
    PrintJson(*args.package);
  } else {
    PrintText(*args.package);
  }
  // The list is printed first, so the entries of a package that ends in kExitFaults are still
  // shown.
  return ReportState(args.path, *args.package) ? kExitOk : kExitFaults;
}

}  // namespace vesk::tool
