// vesk cat: one entry's bytes on standard output, unchanged.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/console.h"
#include "vesk/commands.h"
#include "vesk/tool_common.h"

namespace vesk::tool {

int RunCat(int argc, char** argv) {
  CLI::App app("Writes one entry's bytes to standard output.", "vesk cat");
  std::string path;
  std::string name;
  app.add_option("PACKAGE", path, "a .vesk file or a launcher copy that carries one")->required();
  app.add_option("NAME", name, "the entry, found as Windows finds a file ('\\' or '/', any case)")
      ->required();
  if (const int status = ParseArguments(app, argc, argv); status != kContinue) return status;

  const std::unique_ptr<reader::Package> package = OpenPackageOrReport(path);
  if (!package) return kExitUsage;
  // Damage found here does not stop the command: the entry is still written, and the exit status
  // reports the damage at the end.
  const bool sound = ReportState(path, *package);
  const reader::Entry* entry = package->Find(name);
  if (!entry) {
    PrintError(path, "no entry named " + reader::DisplayName(name));
    return kExitFaults;
  }
  // Text mode on Windows would turn each LF into CR LF and so change the bytes.
  SetStdoutBinary();
  bool written = true;
  std::string err;
  const bool read = package->ReadEntry(
      *entry,
      [&written](const uint8_t* data, size_t size) {
        written = std::fwrite(data, 1, size, stdout) == size;
        return written;
      },
      &err);
  // Output can sit in the stdio buffer, so a full disk or closed pipe may show up only at this
  // flush.
  if (std::fflush(stdout) != 0) written = false;
  // Tested before `read`, because a failed write makes the callback return false, and that should
  // not be reported as a fault in the entry.
  if (!written) {
    PrintError(path, "cannot write to standard output: " + std::string(std::strerror(errno)));
    return kExitFaults;
  }
  if (!read) {
    PrintFault(path, {entry->number, std::string(entry->name), err});
    return kExitFaults;
  }
  return sound ? kExitOk : kExitFaults;
}

}  // namespace vesk::tool
