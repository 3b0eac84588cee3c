/*
 * Builds the lock, wake-up and thread-group types on the standard library. THeld locks a TLock's
 * mutex for as long as it lives, and TWakeUp waits on that same mutex through a condition variable
 * that takes any lockable, so a wait needs a live THeld. TThreads keeps each started thread beside
 * a slot for whatever its body threw. JoinAll waits for all of them before it rethrows, and the
 * destructor joins any still running.
 */
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "rtl/threads.h"

namespace rtl {

struct TLock::Native {
  std::mutex mutex;
};

struct TWakeUp::Native {
  std::condition_variable_any condition;
};

TLock::TLock() : native_(std::make_unique<Native>()) {}
TLock::~TLock() = default;

THeld::THeld(TLock& lock) : lock_(lock) { lock_.native_->mutex.lock(); }
THeld::~THeld() { lock_.native_->mutex.unlock(); }

TWakeUp::TWakeUp() : native_(std::make_unique<Native>()) {}
TWakeUp::~TWakeUp() = default;

void TWakeUp::Wait(THeld& held) { native_->condition.wait(held.lock_.native_->mutex); }
void TWakeUp::WaitFor(THeld& held, unsigned milliseconds) {
  native_->condition.wait_for(held.lock_.native_->mutex, std::chrono::milliseconds(milliseconds));
}
void TWakeUp::WakeOne() { native_->condition.notify_one(); }
void TWakeUp::WakeAll() { native_->condition.notify_all(); }

struct TThreads::Native {
  struct Started {
    std::thread thread;
    std::exception_ptr failure;
  };
  std::deque<Started> started;  // a deque: each thread's failure stays where it is
};

TThreads::TThreads() : native_(std::make_unique<Native>()) {}

TThreads::~TThreads() {
  for (Native::Started& started : native_->started) {
    if (started.thread.joinable()) started.thread.join();
  }
}

bool TThreads::Start(std::function<void()> body) {
  Native::Started& started = native_->started.emplace_back();
  try {
    started.thread = std::thread([&failure = started.failure, work = std::move(body)] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // std::thread throws system_error when no thread can be made; the unused slot is dropped so
    // that Started and JoinAll see real threads only.
    native_->started.pop_back();
    return false;
  }
  return true;
}

bool TThreads::Started() const { return !native_->started.empty(); }

void TThreads::JoinAll() {
  for (Native::Started& started : native_->started) {
    if (started.thread.joinable()) started.thread.join();
  }
  // Every join ends before any rethrow, so no thread is still running; only the first stored
  // failure, in start order, reaches the caller.
  for (const Native::Started& started : native_->started) {
    if (started.failure) std::rethrow_exception(started.failure);
  }
}

std::optional<std::uint64_t> WaitsOfThisThread() {
  struct rusage usage {};
  // RUSAGE_THREAD counts for the calling thread alone; ru_nvcsw is the number of times it gave up
  // the processor of its own accord, as when it blocks.
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

}  // namespace rtl
