/*
 * Builds the same types on Windows primitives: an SRW lock held exclusively, a condition variable
 * that sleeps on it, and threads made with CreateThread. Each start adds a deque slot holding the
 * body, its failure and the thread's handle, and RunStarted runs the body through that slot and
 * stores what it throws. JoinAll waits on every handle before it rethrows the first stored
 * failure. The destructor waits on the handles again and closes each one.
 */
#include <windows.h>

#include <deque>
#include <exception>
#include <functional>

#include "rtl/threads.h"

namespace rtl {

struct TLock::Native {
  SRWLOCK lock = SRWLOCK_INIT;
};

struct TWakeUp::Native {
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

TLock::TLock() : native_(std::make_unique<Native>()) {}
TLock::~TLock() = default;

THeld::THeld(TLock& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_.native_->lock); }
THeld::~THeld() { ReleaseSRWLockExclusive(&lock_.native_->lock); }

TWakeUp::TWakeUp() : native_(std::make_unique<Native>()) {}
TWakeUp::~TWakeUp() = default;

void TWakeUp::Wait(THeld& held) {
  SleepConditionVariableSRW(&native_->condition, &held.lock_.native_->lock, INFINITE, 0);
}
void TWakeUp::WaitFor(THeld& held, unsigned milliseconds) {
  // Returns when woken, when the time runs out or spuriously; the result that would tell a timeout
  // apart is not read, so callers recheck their own condition.
  SleepConditionVariableSRW(&native_->condition, &held.lock_.native_->lock, milliseconds, 0);
}
void TWakeUp::WakeOne() { WakeConditionVariable(&native_->condition); }
void TWakeUp::WakeAll() { WakeAllConditionVariable(&native_->condition); }

struct TThreads::Native {
  struct Started {
    std::function<void()> body;
    std::exception_ptr failure;
    HANDLE thread = nullptr;
  };
  std::deque<Started> started;  // a deque: each thread's own stays where it is
};

namespace {

DWORD WINAPI RunStarted(void* parameter) {
  auto& started = *static_cast<TThreads::Native::Started*>(parameter);
  try {
    started.body();
  } catch (...) {
    started.failure = std::current_exception();
  }
  return 0;
}

}  // namespace

TThreads::TThreads() : native_(std::make_unique<Native>()) {}

TThreads::~TThreads() {
  for (Native::Started& started : native_->started) {
    WaitForSingleObject(started.thread, INFINITE);
    CloseHandle(started.thread);
  }
}

bool TThreads::Start(std::function<void()> body) {
  Native::Started& started = native_->started.emplace_back();
  // The body goes into the slot before the thread starts, since RunStarted reads it through the
  // slot's address, which the deque keeps fixed.
  started.body = std::move(body);
  started.thread = CreateThread(nullptr, 0, RunStarted, &started, 0, nullptr);
  if (started.thread == nullptr) {
    // No thread was made, so the slot and its body are dropped and the caller gets false.
    native_->started.pop_back();
    return false;
  }
  return true;
}

bool TThreads::Started() const { return !native_->started.empty(); }

void TThreads::JoinAll() {
  for (Native::Started& started : native_->started) {
    WaitForSingleObject(started.thread, INFINITE);
  }
  for (const Native::Started& started : native_->started) {
    if (started.failure) std::rethrow_exception(started.failure);
  }
}

// No per-thread count is read here: callers get nullopt, as on POSIX when getrusage fails.
std::optional<std::uint64_t> WaitsOfThisThread() { return std::nullopt; }

}  // namespace rtl
