// The server's real table of calls: files and the clock through os/, the browser through the
// system's own file (system_posix.cpp, system_win32.cpp).
#include "serve/system.h"

#include <chrono>

#include "os/file_identity.h"
#include "os/whole_file.h"

namespace vesk::serve {

namespace {

bool StampFile(const std::string& path, FileIdentity* stamp, std::string* err) {
  if (StatIdentity(path.c_str(), stamp, err) != FileKind::kMissing) return true;
  *err = path + ": " + *err;
  return false;
}

bool ReadFile(const std::string& path, std::string* bytes, std::string* err) {
  if (ReadWholeFile(path.c_str(), bytes, err)) return true;
  *err = path + ": " + *err;
  return false;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr SystemCalls kRealSystem = {StampFile, ReadFile, NowMs, OpenBrowser};

}  // namespace

const SystemCalls& RealSystem() { return kRealSystem; }

}  // namespace vesk::serve
