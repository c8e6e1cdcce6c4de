// The server's system calls on Linux and other POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "serve/system.h"

extern char** environ;

namespace vesk::serve {

bool OpenBrowser(const std::string& url, std::string* err) {
  std::string program = "xdg-open";
  char* const argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's chatter must not mix with the line scripts read from standard output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The opener gets the signals this process blocks for its StopWatch back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    *err = program + ": " + std::strerror(failed);
    return false;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

// SO_REUSEADDR, never SO_REUSEPORT: with that, a second server would bind the port of the first
// and the kernel would split the connections between the two.
void PrepareListeningSocket(uintptr_t socket) {
  const int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The stop signals are blocked in every thread (the mask is inherited by the threads started
// after this) and taken by one thread with sigwait, which may then call anything.
struct StopWatch::State {
  sigset_t signals;
  sigset_t previous;
  std::thread thread;
};

StopWatch::StopWatch(std::function<void()> on_stop) : state_(new State) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, SIGUSR2);  // sent by the destructor to end the watch
  pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
  state_->thread = std::thread([this, on_stop = std::move(on_stop)] {
    int signal = 0;
    while (sigwait(&state_->signals, &signal) != 0) {
    }
    if (signal != SIGUSR2) on_stop();
  });
}

StopWatch::~StopWatch() {
  pthread_kill(state_->thread.native_handle(), SIGUSR2);
  state_->thread.join();
  pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
  delete state_;
}

}  // namespace vesk::serve
