#include <signal.h>

#include <array>
#include <csignal>

#include "rtl/interrupts.h"

namespace rtl {

namespace {

constexpr std::array<int, 3> kHeldSignals = {SIGINT, SIGHUP, SIGTERM};

// What a signal handler may touch. The first signal noted wins.
volatile std::sig_atomic_t g_received = 0;

// The dispositions the hold replaced, for its end; as global as the
// dispositions themselves.
std::array<struct sigaction, kHeldSignals.size()> g_replaced{};
std::array<bool, kHeldSignals.size()> g_held{};

extern "C" void Note(int signal_number) {
  if (g_received == 0) g_received = signal_number;
}

}  // namespace

// SA_RESTART: a read or a write under way goes on; the file in hand is
// finished, and the program asks between files.
InterruptHold::InterruptHold() {
  struct sigaction noting {};
  noting.sa_handler = Note;
  noting.sa_flags = SA_RESTART;
  sigemptyset(&noting.sa_mask);
  for (const int signal_number : kHeldSignals) sigaddset(&noting.sa_mask, signal_number);
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    if (sigaction(kHeldSignals[i], nullptr, &g_replaced[i]) != 0) continue;
    if (g_replaced[i].sa_handler == SIG_IGN)
      continue;  // nohup's, or the shell's for a background job
    g_held[i] = sigaction(kHeldSignals[i], &noting, nullptr) == 0;
  }
}

InterruptHold::~InterruptHold() {
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    if (g_held[i]) sigaction(kHeldSignals[i], &g_replaced[i], nullptr);
    g_held[i] = false;
  }
}

Interrupt InterruptHold::Pending() const {
  switch (g_received) {
    case SIGINT:
      return Interrupt::kInterrupted;
    case SIGHUP:
      return Interrupt::kHungUp;
    case SIGTERM:
      return Interrupt::kTerminated;
    default:
      return Interrupt::kNone;
  }
}

int ExitStatusFor(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupted:
      return 128 + SIGINT;
    case Interrupt::kHungUp:
      return 128 + SIGHUP;
    case Interrupt::kTerminated:
      return 128 + SIGTERM;
    case Interrupt::kNone:
      break;
  }
  return 0;
}

}  // namespace rtl
