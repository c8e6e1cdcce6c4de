// vesk: inspect, verify, extract, serve, bind and build packages.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "format/version.h"
#include "vesk/commands.h"

namespace {

using vesk::tool::kExitOk;
using vesk::tool::kExitUsage;

// One row ties a command's name to its function and its help text. The functions take argc and
// argv as main does, with the command's own name in argv[0].
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

// PrintUsage and main both walk this table, so a new row is listed and can be run at once. The
// help shows the rows in this order.
constexpr Command kCommands[] = {
    {"info", vesk::tool::RunInfo, "show a package's header, state and totals"},
    {"list", vesk::tool::RunList, "list a package's entries"},
    {"verify", vesk::tool::RunVerify, "check every field and every entry's data"},
    {"extract", vesk::tool::RunExtract, "write entries to a folder"},
    {"cat", vesk::tool::RunCat, "write one entry to standard output"},
    {"serve", vesk::tool::RunServe, "preview a package in a browser over HTTP"},
    {"bind", vesk::tool::RunBind, "prepare a launcher copy that carries a package"},
    {"build", vesk::tool::RunBuild, "compile a project on every core, incrementally"},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: vesk COMMAND [ARGS...]\n\ncommands:\n");
  for (const Command& command : kCommands) {
    // Names are padded to eight columns so that the summaries line up; a longer name would push
    // its own summary to the right.
    std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  }
  std::fprintf(out,
               "\nvesk COMMAND --help describes one command; vesk --version prints the version.\n"
               "PACKAGE is a .vesk file or a launcher copy that carries one.\n");
}

// Failures are values all the way up; an exception that still reaches here (memory running out
// in a library's container) ends the command with a message, never with an abort.
int RunCommand(const Command& command, int argc, char** argv) {
  try {
    return command.run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Standard output is buffered, so it is flushed first to keep what the command already printed
    // ahead of the message when both go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "vesk %s: out of memory\n", command.name);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vesk %s: %s\n", command.name, e.what());
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (first == "--version") {
    std::printf("vesk %s\n", vesk::kVersion);
    return kExitOk;
  }
  // The package path follows the prefix in the same argument, so only the first seven characters
  // are compared; substr on a shorter argument just returns all of it. RunHost gets argv unshifted
  // because it cuts the path out of argv[1].
  if (first.substr(0, 7) == "//vesk:") return vesk::tool::RunHost(argc, argv);
  for (const Command& command : kCommands) {
    // Shifted by one: "vesk list a.vesk" reaches RunList as argc 2 with argv "list", "a.vesk".
    if (first == command.name) return RunCommand(command, argc - 1, argv + 1);
  }
  std::fprintf(stderr, "vesk: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
