#include <windows.h>

#include <atomic>

#include "rtl/interrupts.h"

namespace rtl {

namespace {

std::atomic<Interrupt> g_received{Interrupt::kNone};

void Note(Interrupt interrupt) {
  Interrupt none = Interrupt::kNone;
  g_received.compare_exchange_strong(none, interrupt);
}

// Runs on a thread of its own. Once it returns from a closed console, a
// log-off or a shutdown, Windows ends the process: so it waits, and the
// program, finishing its file, ends the process first (Windows allows a
// few seconds).
BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Note(Interrupt::kInterrupted);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Note(Interrupt::kHungUp);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

InterruptHold::InterruptHold() { SetConsoleCtrlHandler(OnControl, TRUE); }

InterruptHold::~InterruptHold() { SetConsoleCtrlHandler(OnControl, FALSE); }

Interrupt InterruptHold::Pending() const { return g_received.load(); }

// The statuses a POSIX shell gives, so that scripts read both alike.
int ExitStatusFor(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupted:
      return 130;
    case Interrupt::kHungUp:
      return 129;
    case Interrupt::kTerminated:
      return 143;
    case Interrupt::kNone:
      break;
  }
  return 0;
}

}  // namespace rtl
