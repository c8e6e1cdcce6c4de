/*
 * Forks and execs the program at VESK_PATH, with its standard output on a pipe and its standard
 * error in a file. The constructor blocks until the first output line ends, and host() and port()
 * parse that saved line. Stop() reaps the child and clears the pid, which the destructor relies
 * on.
 */
#include "tests/serve/serve_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vesk::test {

ServeProcess::ServeProcess(const std::vector<std::string>& args, const std::string& err_path,
                           long long file_size_limit)
    : err_path_(err_path) {
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VESK_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 leaves close-on-exec off on the copies, so 1 and 2 survive execv while `err` itself
    // closes.
    dup2(out[1], 1);
    dup2(err, 2);
    close(out[0]);
    close(out[1]);
    if (file_size_limit >= 0) {
      // An ignored signal stays ignored across execv, so a write past the limit fails with EFBIG
      // instead of killing the server.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(file_size_limit),
                         static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(VESK_PATH, argv.data());
    _exit(127);
  }
  // With the parent's write end closed, read sees end of file if the child exits without printing
  // a line.
  close(out[1]);
  close(err);
  out_ = out[0];
  // The line, up to its newline; the rest of the output is not read.
  pollfd fd = {out_, POLLIN, 0};
  char c;
  while (poll(&fd, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line_ += c;
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) Stop();
  if (out_ >= 0) close(out_);
}

std::string ServeProcess::host() const {
  const size_t start = line_.find("http://");
  const size_t colon = line_.rfind(':');
  if (start == std::string::npos || colon == std::string::npos) return "";
  return line_.substr(start + 7, colon - start - 7);
}

int ServeProcess::port() const {
  const size_t colon = line_.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(line_.c_str() + colon + 1);
}

int ServeProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // A reaped pid may be reused, so a later Stop() must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long ServeProcess::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // atol skips the blanks after the label and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::string ServeProcess::Errors() const {
  std::ifstream in(err_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vesk::test
