// The server's system calls on Windows (ANSI functions, as the rest of the tool).
// clang-format off
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <functional>
#include <mutex>

#include "os/system_reason.h"
#include "serve/system.h"

namespace vesk::serve {

namespace {

std::string Reason(const char* call, const std::string& path) {
  return path + ": " + call + ": " + SystemReason(GetLastError());
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) * 100u;
}

bool StampFile(const std::string& path, FileStamp* stamp, std::string* err) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) {
    *err = Reason("GetFileAttributesExA", path);
    return false;
  }
  stamp->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  stamp->modified_ns = Ticks(info.ftLastWriteTime);
  stamp->changed_ns = Ticks(info.ftCreationTime);
  return true;
}

bool ReadFile(const std::string& path, std::string* bytes, std::string* err) {
  // Others may go on writing the file: it is only read.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *err = Reason("CreateFileA", path);
    return false;
  }
  bytes->clear();
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      *err = Reason("ReadFile", path);
      CloseHandle(file);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  CloseHandle(file);
  return true;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool OpenBrowser(const std::string& url, std::string* err) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    *err = url + ": ShellExecuteA failed with " + std::to_string(result);
    return false;
  }
  return true;
}

constexpr SystemCalls kWin32System = {StampFile, ReadFile, NowMs, OpenBrowser};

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

const SystemCalls& RealSystem() { return kWin32System; }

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
