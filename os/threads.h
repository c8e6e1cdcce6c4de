// Threads, a mutex and a condition variable for vesk build's pipeline and index: std::thread and
// its kin on POSIX (os/threads_posix.cpp); on Windows the system's own SRW locks, condition
// variables and threads (os/threads_win32.cpp) rather than the pthreads emulation that the
// toolchain's std::thread is built on.
#ifndef VESK_OS_THREADS_H_
#define VESK_OS_THREADS_H_

#include <cstddef>
#include <functional>

namespace vesk {

inline constexpr size_t kPrimitiveRoom = 64;

// The processors this process may run on, at least 1.
int CoreCount();

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  friend class CondVar;
  alignas(16) unsigned char room_[kPrimitiveRoom];
};

// Holds a mutex for its scope; Unlock and Lock let the holder step out for a while.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void Unlock() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() {
    mutex_.Lock();
    held_ = true;
  }
  Mutex& mutex() { return mutex_; }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

class CondVar {
 public:
  CondVar();
  ~CondVar();
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  // Releases the held mutex while waiting; may return without a notification.
  void Wait(MutexLock& lock);
  void NotifyOne();
  void NotifyAll();

 private:
  alignas(16) unsigned char room_[kPrimitiveRoom];
};

// Runs `body` on each of its threads; Join (or the destructor) waits for them all.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { Join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Returns how many threads were started (fewer when the system refuses more).
  int Start(int count, std::function<void()> body);
  void Join();

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace vesk

#endif  // VESK_OS_THREADS_H_
