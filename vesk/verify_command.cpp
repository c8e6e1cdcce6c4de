// vesk verify: every check a reader relies on, and every entry's data inflated and checksummed.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "vesk/commands.h"
#include "vesk/progress.h"
#include "vesk/tool_common.h"
#include "vesk/utf8_name.h"

namespace vesk::tool {

namespace {

// Prints one object on standard output, its keys in the order they are inserted here, since
// ordered_json does not sort them.
void PrintJson(const reader::Package& package, const std::vector<reader::Fault>& faults) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const reader::Fault& fault : faults) {
    nlohmann::ordered_json item;
    // A fault of the whole package has null for both entry and name, which keeps it distinct from
    // a fault of entry 0.
    item["entry"] = fault.entry ? nlohmann::ordered_json(*fault.entry) : nullptr;
    item["name"] = fault.entry ? nlohmann::ordered_json(NameToUtf8(fault.name)) : nullptr;
    item["fault"] = fault.fault;
    list.push_back(std::move(item));
  }
  const nlohmann::ordered_json report = {
      {"state", reader::StateName(package.state())},
      {"entry_count", package.header().entry_count},
      {"faults", std::move(list)},
  };
  std::printf("%s\n", report.dump(2).c_str());
}

}  // namespace

int RunVerify(int argc, char** argv) {
  CLI::App app(
      "Checks every field a reader relies on and inflates and checksums every entry; prints one "
      "line per fault and a summary.",
      "vesk verify");
  PackageArguments args;
  const int status =
      ParsePackageArguments(app, "print the faults as one JSON object", argc, argv, &args);
  if (status != kContinue) return status;
  const std::string& path = args.path;
  // Borrowed: `args` owns the package and lives until the return.
  const reader::Package* package = args.package.get();

  std::vector<reader::Fault> faults;
  {
    // The inner block destroys the bar before any fault or summary is printed. The total is given
    // here, so the callback ignores its second argument.
    ProgressBar bar("verify", package->total_stored_size());
    faults = package->Verify([&bar](uint64_t done, uint64_t) { bar.Update(done); });
  }
  // An unfinished or damaged package always has a fault to show; say so should Verify not.
  if (faults.empty() && package->state() != reader::State::kComplete) {
    // Added before the output is chosen, so the JSON, the text and the exit status all count it.
    // With no entry, PrintFault shows just the path and this reason.
    faults.push_back(
        {std::nullopt, "",
         std::string(reader::StateName(package->state())) + ": " + package->problem()});
  }
  if (args.json) {
    PrintJson(*package, faults);
  } else {
    // Faults go to standard error and the summary to standard output, so either can be redirected
    // alone.
    for (const reader::Fault& fault : faults) PrintFault(path, fault);
    const std::string entries = Count(package->header().entry_count, "entry", "entries");
    if (faults.empty()) {
      std::printf("%s, all sound\n", entries.c_str());
    } else {
      const bool complete = package->state() == reader::State::kComplete;
      // Three entries and one fault give "3 entries, 1 fault", followed by "; the package is " and
      // the state's name unless it is complete.
      std::printf("%s, %s%s%s\n", entries.c_str(), Count(faults.size(), "fault", "faults").c_str(),
                  complete ? "" : "; the package is ",
                  complete ? "" : reader::StateName(package->state()));
    }
  }
  return faults.empty() ? kExitOk : kExitFaults;
}

}  // namespace vesk::tool
