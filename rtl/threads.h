// Threads, a lock and waits on it: the few the scanner's workers need, in
// the platform's own terms (the Windows build's compiler has no std::thread
// nor std::mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace rtl {

class TLock {
 public:
  TLock();
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  ~TLock();

 private:
  friend class THeld;
  friend class TWakeUp;
  struct Native;
  std::unique_ptr<Native> native_;
};

// Holds a lock for as long as it lives.
class THeld {
 public:
  explicit THeld(TLock& lock);
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  ~THeld();

 private:
  friend class TWakeUp;
  TLock& lock_;
};

// What threads holding the same lock wait on for each other.
class TWakeUp {
 public:
  TWakeUp();
  TWakeUp(const TWakeUp&) = delete;
  TWakeUp& operator=(const TWakeUp&) = delete;
  ~TWakeUp();

  // Lets the lock go while it waits, and has it again before it returns;
  // may return without a wake-up, so the caller looks again.
  void Wait(THeld& held);
  // The same, but no longer than `milliseconds`: for a waiter that must
  // also look at what nobody wakes it for.
  void WaitFor(THeld& held, unsigned milliseconds);
  void WakeOne();
  void WakeAll();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// Threads started one by one, each running a body of its own, all joined
// before the group ends.
class TThreads {
 public:
  TThreads();
  TThreads(const TThreads&) = delete;
  TThreads& operator=(const TThreads&) = delete;
  // Joins every thread still running.
  ~TThreads();

  // False when no thread could be started: the body is then not run.
  bool Start(std::function<void()> body);
  // Whether any thread was.
  bool Started() const;

  // Waits for every thread to end; a failure that escaped a body is raised
  // again here, the first one only.
  void JoinAll();

  struct Native;  // the platform's, in its body

 private:
  std::unique_ptr<Native> native_;
};

// How many times the calling thread has given up the processor to wait
// (for a disk, a share) rather than been made to by a busy machine: what
// tells work that waits on the system from work that is merely slowed.
// Nothing where the system does not tell (Windows).
std::optional<std::uint64_t> WaitsOfThisThread();

}  // namespace rtl
