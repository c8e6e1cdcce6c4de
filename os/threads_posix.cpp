#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "os/threads.h"

namespace vesk {

namespace {

static_assert(sizeof(std::mutex) <= kPrimitiveRoom);
static_assert(sizeof(std::condition_variable) <= kPrimitiveRoom);

std::mutex& Native(unsigned char* room) {
  return *std::launder(reinterpret_cast<std::mutex*>(room));
}

}  // namespace

// The cores this process may run on (as nproc counts them: a container's or taskset's set), not
// every core the machine has: threads past them only take turns.
int CoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

Mutex::Mutex() { new (room_) std::mutex; }
Mutex::~Mutex() { Native(room_).~mutex(); }
void Mutex::Lock() { Native(room_).lock(); }
void Mutex::Unlock() { Native(room_).unlock(); }

CondVar::CondVar() { new (room_) std::condition_variable; }
CondVar::~CondVar() {
  std::launder(reinterpret_cast<std::condition_variable*>(room_))->~condition_variable();
}
void CondVar::Wait(MutexLock& lock) {
  // The lock stays the caller's: adopted for the wait, released from the unique_lock after.
  std::unique_lock<std::mutex> adopted(Native(lock.mutex().room_), std::adopt_lock);
  // Gives up the mutex while asleep and holds it again on return. It may wake without a notify, so
  // callers recheck their condition.
  std::launder(reinterpret_cast<std::condition_variable*>(room_))->wait(adopted);
  adopted.release();
}
void CondVar::NotifyOne() {
  std::launder(reinterpret_cast<std::condition_variable*>(room_))->notify_one();
}
void CondVar::NotifyAll() {
  std::launder(reinterpret_cast<std::condition_variable*>(room_))->notify_all();
}

struct ThreadGroup::State {
  std::vector<std::thread> threads;
};

int ThreadGroup::Start(int count, std::function<void()> body) {
  if (state_ == nullptr) state_ = new State;
  for (int i = 0; i < count; ++i) {
    try {
      // Each thread runs its own copy of body.
      state_->threads.emplace_back(body);
    } catch (const std::system_error&) {
      // The system has no further thread to give: those already started stay, and the count
      // returned, which includes earlier calls, shows how many.
      break;
    }
  }
  return static_cast<int>(state_->threads.size());
}

void ThreadGroup::Join() {
  if (state_ == nullptr) return;
  for (std::thread& thread : state_->threads) thread.join();
  delete state_;
  state_ = nullptr;
}

}  // namespace vesk
