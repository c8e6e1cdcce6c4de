// What the server needs of the operating system, as a table so that tests can fake it.
// serve/system_posix.cpp and serve/system_win32.cpp hold the real ones.
#ifndef VESK_SERVE_SYSTEM_H_
#define VESK_SERVE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <string>

#include "os/file_identity.h"

namespace vesk::serve {

struct SystemCalls {
  // False, with the path and the system's reason, when the file cannot be looked at.
  bool (*stamp_file)(const std::string& path, FileIdentity* stamp, std::string* err);
  // The whole file, read into memory.
  bool (*read_file)(const std::string& path, std::string* bytes, std::string* err);
  // A steady clock, in milliseconds.
  int64_t (*now_ms)();
  // Asks the desktop to open `url` in the user's browser; does not wait for it.
  bool (*open_browser)(const std::string& url, std::string* err);
};

const SystemCalls& RealSystem();

// Asks the desktop to open `url` in the user's browser (the real table's `open_browser`).
bool OpenBrowser(const std::string& url, std::string* err);

// Options of the listening socket (a descriptor, or a SOCKET on Windows): the address may be
// taken again at once after a stop, but never shared with another server that is listening.
void PrepareListeningSocket(uintptr_t socket);
// Calls `on_stop` once, from a thread of its own, when the user asks the program to stop
// (Ctrl-C, SIGTERM; on Windows the console's close events). Destroying the watch ends it.
class StopWatch {
 public:
  explicit StopWatch(std::function<void()> on_stop);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace vesk::serve

#endif  // VESK_SERVE_SYSTEM_H_
