// What every verb of the tool needs: its command line, opening the package, and the lines that
// report faults. Messages go to standard error as "vesk: PATH: reason", one line each.
#ifndef VESK_VESK_TOOL_COMMON_H_
#define VESK_VESK_TOOL_COMMON_H_

#include <memory>
#include <string>
#include <string_view>

#include "reader/fault_text.h"
#include "reader/package.h"

namespace CLI {
class App;
}

namespace vesk::tool {

// ParseArguments' answer when the verb goes on.
inline constexpr int kContinue = -1;

// Parses a verb's arguments (argv[0] is the verb's name). --help prints the usage on standard
// output and gives 0; a usage error prints one line on standard error and gives 2 (kExitUsage);
// otherwise kContinue. The app's name should be "vesk VERB".
int ParseArguments(CLI::App& app, int argc, char** argv);

// The arguments of a verb that shows one package: `vesk VERB PACKAGE [--json]`.
struct PackageArguments {
  std::string path;
  bool json = false;
  std::unique_ptr<reader::Package> package;
};

// Declares PACKAGE and --json (described by `json_help`) on `app`, parses, and opens the
// package. Returns kContinue with every field set, or the exit status: that of ParseArguments,
// or kExitUsage when the file cannot be read as a package (reported as OpenPackageOrReport
// does).
int ParsePackageArguments(CLI::App& app, const char* json_help, int argc, char** argv,
                          PackageArguments* args);

// Opens a package for a verb. When the file cannot be read as a package at all, prints
// "vesk: PATH: reason" and returns nullptr; the verb then exits with kExitUsage.
std::unique_ptr<reader::Package> OpenPackageOrReport(const std::string& path);

// "vesk: PATH: entry 3 (pages\about.htm): reason", or "vesk: PATH: reason" for a fault of no
// entry.
void PrintFault(const std::string& path, const reader::Fault& fault);
// "vesk: PATH: message".
void PrintError(const std::string& path, std::string_view message);
// For a package that is not complete, prints why ("vesk: PATH: unfinished: ...") and returns
// false; returns true for a complete one.
bool ReportState(const std::string& path, const reader::Package& package);

// "1 entry", "3 entries".
std::string Count(uint64_t n, const char* one, const char* many);

}  // namespace vesk::tool

#endif  // VESK_VESK_TOOL_COMMON_H_
