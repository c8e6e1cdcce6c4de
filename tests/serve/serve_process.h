// Runs `vesk serve` in the background for a test: starts it, reads the address it prints, and
// stops it with SIGTERM, as a user's Ctrl-C would.
#ifndef VESK_TESTS_SERVE_SERVE_PROCESS_H_
#define VESK_TESTS_SERVE_SERVE_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk::test {

class ServeProcess {
 public:
  // Runs VESK_PATH with `args`; standard error goes to `err_path`. `file_size_limit` is its
  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (-1: none).
  ServeProcess(const std::vector<std::string>& args, const std::string& err_path,
               long long file_size_limit = -1);
  ~ServeProcess();  // stops it if it still runs

  // The first line printed on standard output ("Serving ... at http://HOST:PORT/"), waiting
  // up to 10 seconds; empty when none came.
  const std::string& line() const { return line_; }
  std::string host() const;
  int port() const;
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits; the exit status, or 128 + the signal that ended it.
  int Stop();
  // The resident set size in KiB (VmRSS), 0 when it cannot be read.
  long ResidentKiB() const;
  // Everything the server wrote on standard error until now.
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string line_;
  std::string err_path_;
};

}  // namespace vesk::test

#endif  // VESK_TESTS_SERVE_SERVE_PROCESS_H_
