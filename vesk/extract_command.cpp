// vesk extract: writes entries as files under a folder, and never outside it.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <unordered_map>

#include "vesk/commands.h"
#include "vesk/extract_path.h"
#include "vesk/extract_writer.h"
#include "vesk/progress.h"
#include "vesk/tool_common.h"

namespace vesk::tool {

namespace {

struct ExtractOptions {
  std::string path;
  std::string folder = ".";
  bool force = false;
  // Left empty, it selects the whole package.
  std::vector<std::string> names;
};

// Carries one extract run: Select picks the entries, Run passes them to ExtractEntry in turn, and
// each refusal or failure goes through Fault, which counts it without stopping the run. It keeps
// references to the options, package and writer, so these must outlive it.
class Extraction {
 public:
  Extraction(const ExtractOptions& options, const reader::Package& package, ExtractWriter& writer)
      : options_(options), package_(package), writer_(writer) {}

  // Every entry when no names were given, else the entries that match one of them; a name that
  // matches none is a fault.
  std::vector<const reader::Entry*> Select();
  void Run(const std::vector<const reader::Entry*>& selected);
  size_t faults() const { return faults_; }

 private:
  void ExtractEntry(const reader::Entry& entry);
  bool Claim(const reader::Entry& entry, const std::vector<std::string>& segments);
  bool ClaimData(const reader::Entry& entry);
  void Fault(const reader::Entry& entry, const std::string& what);

  const ExtractOptions& options_;
  const reader::Package& package_;
  ExtractWriter& writer_;
  const PathRules rules_ = PlatformPathRules();
  // The file each path key went to: its entry's number.
  std::unordered_map<std::string, uint32_t> claimed_;
  // The package bytes each extracted entry's data came from: start -> (end, entry number).
  std::map<uint64_t, std::pair<uint64_t, uint32_t>> data_claimed_;
  // Points to a local of Run and is null outside it, so ExtractEntry may be called from there
  // alone.
  ProgressBar* bar_ = nullptr;
  // Sums the declared sizes of the entries already dealt with, faulty ones included.
  uint64_t done_bytes_ = 0;
  uint64_t done_files_ = 0;
  size_t faults_ = 0;
};

void Extraction::Fault(const reader::Entry& entry, const std::string& what) {
  PrintFault(options_.path, {entry.number, std::string(entry.name), what});
  ++faults_;
}

// The pointers refer to the package's own entry list and last as long as it does. With names
// given, the result keeps package order and holds an entry once, even if two names match it.
std::vector<const reader::Entry*> Extraction::Select() {
  std::vector<const reader::Entry*> selected;
  const std::vector<reader::Entry>& entries = package_.entries();
  if (options_.names.empty()) {
    for (const reader::Entry& entry : entries) selected.push_back(&entry);
    return selected;
  }
  // Indexed by entry number, which must therefore be below the number of entries.
  std::vector<bool> wanted(entries.size(), false);
  for (const std::string& name : options_.names) {
    bool found = false;
    for (const reader::Entry& entry : entries) {
      // The search goes on after a hit, so one name selects all the entries it matches.
      if (reader::NamesMatch(entry.name, name)) wanted[entry.number] = found = true;
    }
    if (!found) {
      PrintError(options_.path, "no entry named " + reader::DisplayName(name));
      ++faults_;
    }
  }
  for (const reader::Entry& entry : entries) {
    if (wanted[entry.number]) selected.push_back(&entry);
  }
  return selected;
}

// The first entry that lands on a file takes it; later ones are reported, not written.
bool Extraction::Claim(const reader::Entry& entry, const std::vector<std::string>& segments) {
  // emplace leaves an existing key alone, so `it` then gives the first taker. "Docs\A.txt" and
  // "docs/a.txt" share the key "docs/a.txt", and the second is refused. A claim stays even if its
  // entry fails later.
  const auto [it, fresh] = claimed_.emplace(PathKey(segments), entry.number);
  if (!fresh) Fault(entry, "same file as entry " + std::to_string(it->second) + ", not extracted");
  return fresh;
}

// An entry whose data lies over bytes another entry's data was written from is not written: a
// small package of many entries over one deflate stream would otherwise write many times what
// it holds (a damaged package; verify says where).
bool Extraction::ClaimData(const reader::Entry& entry) {
  // An empty entry covers no bytes, so it can neither overlap another nor block one.
  if (entry.stored_size == 0) return true;
  const uint64_t start = entry.offset;
  // The end is capped at UINT64_MAX, since a wrapped sum would lie below the start and hide an
  // overlap.
  const uint64_t end =
      entry.stored_size > UINT64_MAX - start ? UINT64_MAX : start + entry.stored_size;
  // The ranges held are disjoint and sorted by start, so checking the two neighbours is enough.
  // With 100-150 and 200-260 held, 150-200 fits between them, as ends are exclusive, while 140-160
  // meets the first.
  auto after = data_claimed_.lower_bound(start);
  const auto overlaps = [&](decltype(after) it) {
    Fault(entry, "data (offset " + std::to_string(start) + ", storedSize " +
                     std::to_string(entry.stored_size) + ") overlaps the data of entry " +
                     std::to_string(it->second.second) + ", not extracted");
    return false;
  };
  if (after != data_claimed_.end() && after->first < end) return overlaps(after);
  if (after != data_claimed_.begin() && std::prev(after)->second.first > start) {
    return overlaps(std::prev(after));
  }
  data_claimed_.emplace_hint(after, start, std::make_pair(end, entry.number));
  return true;
}

// The order matters: the path is resolved before it is claimed, and both claims come before Begin,
// so an entry refused by them does not touch the disk. From Begin on, the file ends in either
// Commit or Abandon.
void Extraction::ExtractEntry(const reader::Entry& entry) {
  std::vector<std::string> segments;
  std::string err;
  if (!ResolveEntryPath(entry.name, rules_, &segments, &err)) {
    Fault(entry, "refused: " + err);
    return;
  }
  if (!Claim(entry, segments)) return;
  if (!ClaimData(entry)) return;
  if (!writer_.Begin(segments, options_.force, &err)) {
    Fault(entry, err);
    return;
  }
  // Tells a failed write from bad package data, as ReadEntry returns false for both.
  bool write_failed = false;
  uint64_t entry_done = 0;
  const bool read = package_.ReadEntry(
      entry,
      [&](const uint8_t* data, size_t size) {
        if (!writer_.Write(data, size, &err)) {
          write_failed = true;
          return false;
        }
        entry_done += size;
        bar_->Update(done_bytes_ + entry_done, done_files_);
        return true;
      },
      &err);
  if (read && writer_.Commit(&err)) return;
  // `read` being true here means that Commit failed. The data itself was not at fault, so nothing
  // is kept, even with --force, and the first error is the one reported.
  if (read || write_failed) {
    std::string removed_err;
    writer_.Abandon(false, &removed_err);
    Fault(entry, err);
    return;
  }
  // The data is bad: no file that looks good is left behind.
  std::string kept_err;
  // With --force the bad data is kept under the .damaged name for the user to look at.
  const bool keep = options_.force;
  if (!writer_.Abandon(keep, &kept_err)) {
    Fault(entry, err + "; " + kept_err);
  } else {
    Fault(entry, err + (keep ? "; written as " + reader::DisplayName(entry.name) + ".damaged"
                             : "; not extracted"));
  }
}

void Extraction::Run(const std::vector<const reader::Entry*>& selected) {
  uint64_t total = 0;
  for (const reader::Entry* entry : selected) total += entry->size;
  ProgressBar bar("extract", total, selected.size());
  bar_ = &bar;
  for (const reader::Entry* entry : selected) {
    ExtractEntry(*entry);
    // Adds the full size even after a failure, so the bar still reaches its total: a 100-byte
    // entry that fails at 40 moves it on to 100.
    done_bytes_ += entry->size;
    ++done_files_;
    bar.Update(done_bytes_, done_files_);
  }
  bar.Finish();
  bar_ = nullptr;
}

}  // namespace

int RunExtract(int argc, char** argv) {
  CLI::App app(
      "Writes a package's entries (all, or the NAMEs given) as files under a folder; '\\' and '/' "
      "in names make folders. Names that would land outside the folder are refused.",
      "vesk extract");
  ExtractOptions options;
  app.add_option("PACKAGE", options.path, "a .vesk file or a launcher copy that carries one")
      ->required();
  app.add_option("-C", options.folder, "the folder to write under (default: the current one)")
      ->option_text("DIR");
  app.add_flag("--force", options.force,
               "replace existing files; keep an entry whose data is bad as NAME.damaged");
  app.add_option("NAME", options.names, "entries to extract, found as Windows finds a file");
  if (const int status = ParseArguments(app, argc, argv); status != kContinue) return status;

  const std::unique_ptr<reader::Package> package = OpenPackageOrReport(options.path);
  if (!package) return kExitUsage;
  // An unsound package is still extracted as far as it goes, but the exit status can then no
  // longer be 0.
  const bool sound = ReportState(options.path, *package);
  std::string err;
  const std::unique_ptr<ExtractWriter> writer = OpenExtractWriter(options.folder, &err);
  if (!writer) {
    PrintError(options.path, err);
    return kExitFaults;
  }
  Extraction extraction(options, *package, *writer);
  // Select runs first and may already count faults for unmatched names; they add to the same total
  // as those from Run.
  extraction.Run(extraction.Select());
  return sound && extraction.faults() == 0 ? kExitOk : kExitFaults;
}

}  // namespace vesk::tool
