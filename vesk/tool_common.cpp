/*
 * Takes a verb from its raw arguments to an opened package and reports what goes wrong on the way.
 * ParsePackageArguments declares the options, runs ParseArguments, then gives the path to
 * OpenPackageOrReport; any answer but kContinue is the verb's exit status. Fault and state
 * messages end in PrintError, which escapes and writes them, while usage errors are printed
 * directly.
 */
#include "vesk/tool_common.h"

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>

#include "vesk/commands.h"

namespace vesk::tool {

int ParseArguments(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CLI11 derives CallForHelp from ParseError, so it is caught first; otherwise --help would end
    // as a usage error.
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", app.get_name().c_str(), e.what(),
                 app.get_name().c_str());
    return kExitUsage;
  }
  return kContinue;
}

int ParsePackageArguments(CLI::App& app, const char* json_help, int argc, char** argv,
                          PackageArguments* args) {
  app.add_option("PACKAGE", args->path, "a .vesk file or a launcher copy that carries one")
      ->required();
  app.add_flag("--json", args->json, json_help);
  // Parsing writes through the references bound above, so `args->path` is set only after this
  // succeeds.
  if (const int status = ParseArguments(app, argc, argv); status != kContinue) return status;
  args->package = OpenPackageOrReport(args->path);
  return args->package ? kContinue : kExitUsage;
}

std::unique_ptr<reader::Package> OpenPackageOrReport(const std::string& path) {
  std::string err;
  std::unique_ptr<reader::Package> package = reader::Package::Open(path, &err);
  if (!package) PrintError(path, err.empty() ? "not a package" : err);
  return package;
}

void PrintError(const std::string& path, std::string_view message) {
  // A message can hold names from the package and paths made from them: their control bytes
  // are shown escaped, never sent to the terminal.
  const std::string shown = reader::DisplayName(path) + ": " + reader::DisplayName(message);
  std::fflush(stdout);  // keeps the order of the two streams when both go to one place
  std::fprintf(stderr, "vesk: %s\n", shown.c_str());
}

void PrintFault(const std::string& path, const reader::Fault& fault) {
  if (!fault.entry) {
    PrintError(path, fault.fault);
    return;
  }
  // Room to spare: 6 characters, at most 10 digits, 2 more and the NUL make 19.
  char number[32];
  std::snprintf(number, sizeof number, "entry %" PRIu32 " (", *fault.entry);
  PrintError(path, number + reader::DisplayName(fault.name) + "): " + fault.fault);
}

bool ReportState(const std::string& path, const reader::Package& package) {
  if (package.state() == reader::State::kComplete) return true;
  PrintError(path, std::string(reader::StateName(package.state())) + ": " + package.problem());
  return false;
}

// Only 1 takes the singular; zero gives "0 entries".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace vesk::tool
