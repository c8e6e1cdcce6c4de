// Runs a program and collects what it printed and how it ended.
#ifndef VESK_TESTS_RUN_PROGRAM_H_
#define VESK_TESTS_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace vesk::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
};

struct RunOptions {
  std::string cwd;                 // empty: the test's own
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1: none
};

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

}  // namespace vesk::test

#endif  // VESK_TESTS_RUN_PROGRAM_H_
