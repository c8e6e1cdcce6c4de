// A view whose file may shrink under it: reading a page past the new end raises SIGBUS. The
// handler puts a page of zeros in its place and marks the view damaged, so the read completes
// and the caller throws the result away.
#include "compiler/mapped_view_posix.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vesk {

namespace {

struct GuardedRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  volatile sig_atomic_t damaged = 0;
};
GuardedRange g_guarded;
uintptr_t g_page_size = 4096;

void OnBusError(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (at >= g_guarded.begin && at < g_guarded.end) {
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g_guarded.damaged = 1;
      return;
    }
  }
  // Not ours: the default action, when the access is retried.
  signal(SIGBUS, SIG_DFL);
}

void InstallBusErrorHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

class GuardedView : public MappedView {
 public:
  GuardedView(void* data, size_t size) : data_(data), size_(size) {
    g_guarded.begin = reinterpret_cast<uintptr_t>(data);
    g_guarded.end = g_guarded.begin + size;
    g_guarded.damaged = 0;
  }
  ~GuardedView() override {
    g_guarded.begin = g_guarded.end = 0;
    munmap(data_, size_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
  bool Intact() const override { return g_guarded.damaged == 0; }

 private:
  void* data_;
  size_t size_;
};

}  // namespace

std::unique_ptr<MappedView> MapGuardedView(int fd, uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return nullptr;
  InstallBusErrorHandler();
  void* data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  return std::make_unique<GuardedView>(data, static_cast<size_t>(size));
}

}  // namespace vesk
