// The server's system calls on Windows (ANSI functions, as the rest of the tool).
// clang-format off
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <functional>
#include <mutex>

#include "serve/system.h"

namespace vesk::serve {

bool OpenBrowser(const std::string& url, std::string* err) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    *err = url + ": ShellExecuteA failed with " + std::to_string(result);
    return false;
  }
  return true;
}

namespace {

// The console calls its handler on a thread of its own: one watch at a time.
std::mutex watch_mutex;
std::function<void()> watch_on_stop;

BOOL WINAPI OnConsoleEvent(DWORD) {
  std::function<void()> on_stop;
  {
    std::lock_guard<std::mutex> lock(watch_mutex);
    on_stop = watch_on_stop;
  }
  if (on_stop) on_stop();
  return TRUE;
}

}  // namespace

// On Windows SO_REUSEADDR would let another program take the port from under the server.
void PrepareListeningSocket(uintptr_t socket) {
  const BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

struct StopWatch::State {};

StopWatch::StopWatch(std::function<void()> on_stop) : state_(new State) {
  {
    std::lock_guard<std::mutex> lock(watch_mutex);
    watch_on_stop = std::move(on_stop);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopWatch::~StopWatch() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(watch_mutex);
  watch_on_stop = nullptr;
  delete state_;
}

}  // namespace vesk::serve
