/*
 * Prints build events as they arrive; with progress on, FileStarted, FileSized and FilePlaced each
 * add a piece to one output line, so their order matters.
 */
#include "compiler/build_reporter.h"

#include <cinttypes>
#include <cstdio>

namespace vesk {

void ConsoleReporter::ProjectNotOpened() { std::printf("Unable to open input file\n"); }

void ConsoleReporter::FileStarted(const char* line) {
  if (progress_) std::printf("File: %s", line);
}

void ConsoleReporter::FileNotOpened(const char* line) {
  // With progress on, FileStarted has already printed the name on the still open line; otherwise
  // the message has to carry it.
  if (progress_) {
    std::printf(" - Error: failed to open file.\n");
  } else {
    std::printf("Error: failed to open file [%s].\n", line);
  }
}

void ConsoleReporter::FileSized(uint64_t size) {
  if (progress_) std::printf(", %" PRIu64 " bytes ...", size);
}

void ConsoleReporter::FilePlaced(uint64_t stored_size) {
  if (progress_) std::printf(" %" PRIu64 " bytes.\n", stored_size);
}

// Ends the line left open when a file was sized but never placed; after a placed file it gives a
// blank line.
void ConsoleReporter::LoopEnded() { std::printf("\n"); }

void ConsoleReporter::IndexNotWritten() { std::printf("Failed to build file index\n"); }

void ConsoleReporter::Built(const char* output_path, uint64_t stored_total, uint64_t input_total) {
  std::printf("Built %s, %" PRIu64 " bytes\n", output_path, stored_total);
  // The unsigned difference wraps when the stored data is larger, and the cast makes it negative:
  // 100 bytes in and 120 stored print -20.
  std::printf("Compression reduced file size by %" PRId64 " bytes\n",
              static_cast<int64_t>(input_total - stored_total));
}

void ConsoleReporter::Failure(const char* what, const char* path, const std::string& reason) {
  std::fflush(stdout);  // keep the two streams in order on a terminal
  std::fprintf(stderr, "%s: %s %s: %s\n", program_, what, path, reason.c_str());
}

}  // namespace vesk
