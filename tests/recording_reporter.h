// A BuildReporter that keeps every event as a line of text, for tests of the builder.
#ifndef VESK_TESTS_RECORDING_REPORTER_H_
#define VESK_TESTS_RECORDING_REPORTER_H_

#include <string>
#include <vector>

#include "compiler/build_reporter.h"

namespace vesk::test {

// Turns each callback into one line, the callback's name and then its arguments, so that a test
// can compare the whole course of a build, order included. The text is copied, so the pointers
// passed in need to last only for the call.
class RecordingReporter : public BuildReporter {
 public:
  void BuildStarted(bool progress) override {
    Add(std::string("BuildStarted ") + (progress ? "progress" : "quiet"));
  }
  void ProjectNotOpened() override { Add("ProjectNotOpened"); }
  void FileStarted(const char* line) override { Add(std::string("FileStarted ") + line); }
  void FileNotOpened(const char* line) override { Add(std::string("FileNotOpened ") + line); }
  void FileSized(uint64_t size) override { Add("FileSized " + std::to_string(size)); }
  void FilePlaced(uint64_t stored_size) override {
    Add("FilePlaced " + std::to_string(stored_size));
  }
  void LoopEnded() override { Add("LoopEnded"); }
  void IndexNotWritten() override { Add("IndexNotWritten"); }
  // The stored total comes before the input total: p.vesk with 50 and 90 gives "Built p.vesk 50
  // 90".
  void Built(const char* output_path, uint64_t stored_total, uint64_t input_total) override {
    Add(std::string("Built ") + output_path + " " + std::to_string(stored_total) + " " +
        std::to_string(input_total));
  }
  void Failure(const char* what, const char* path, const std::string& reason) override {
    Add(std::string("Failure ") + what + " " + path + ": " + reason);
    // Add has just appended this failure, so back() is that line; failures therefore keeps the
    // same order as events.
    failures.push_back(events.back());
  }

  std::vector<std::string> events;
  std::vector<std::string> failures;  // the Failure events alone

 private:
  void Add(std::string event) { events.push_back(std::move(event)); }
};

}  // namespace vesk::test

#endif  // VESK_TESTS_RECORDING_REPORTER_H_
