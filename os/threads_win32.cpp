/*
 * Implements the locks and threads of os/threads.h with Win32 slim locks, condition variables and
 * CreateThread. The lock objects live in the room_ bytes of their owner. Start keeps the body and
 * the thread handles in a State, and Join waits on the handles before it deletes that State.
 */
#include <windows.h>

#include <vector>

#include "os/threads.h"

namespace vesk {

namespace {

static_assert(sizeof(SRWLOCK) <= kPrimitiveRoom);
static_assert(sizeof(CONDITION_VARIABLE) <= kPrimitiveRoom);

SRWLOCK* Native(unsigned char* room) { return reinterpret_cast<SRWLOCK*>(room); }

// Receives the address of State::body, not a copy: the threads share one function object, which
// must outlive them.
DWORD WINAPI RunBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

}  // namespace

int CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors == 0 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

Mutex::Mutex() { InitializeSRWLock(Native(room_)); }
// An SRWLOCK owns nothing the system would need back, so there is no call to make here.
Mutex::~Mutex() = default;
void Mutex::Lock() { AcquireSRWLockExclusive(Native(room_)); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(Native(room_)); }

CondVar::CondVar() { InitializeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(room_)); }
CondVar::~CondVar() = default;
void CondVar::Wait(MutexLock& lock) {
  // Flags 0 means the lock is held exclusively, as Lock takes it. Wakes can be spurious, so
  // callers recheck.
  SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(room_),
                            Native(lock.mutex().room_), INFINITE, 0);
}
void CondVar::NotifyOne() { WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(room_)); }
void CondVar::NotifyAll() {
  WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(room_));
}

struct ThreadGroup::State {
  std::function<void()> body;
  std::vector<HANDLE> threads;
};

int ThreadGroup::Start(int count, std::function<void()> body) {
  if (state_ == nullptr) state_ = new State;
  state_->body = std::move(body);
  for (int i = 0; i < count; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, RunBody, &state_->body, 0, nullptr);
    if (thread == nullptr) break;
    state_->threads.push_back(thread);
  }
  return static_cast<int>(state_->threads.size());
}

void ThreadGroup::Join() {
  if (state_ == nullptr) return;
  for (HANDLE thread : state_->threads) {
    WaitForSingleObject(thread, INFINITE);
    // Closing only drops the handle; the wait before it is what ends the thread's use of the
    // State.
    CloseHandle(thread);
  }
  delete state_;
  state_ = nullptr;
}

}  // namespace vesk
