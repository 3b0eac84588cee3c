// Requests from outside to stop (Ctrl+C, a terminal or console that went
// away, a request to end), held back while a program finishes the piece of
// work it has in hand.
#pragma once

namespace rtl {

enum class Interrupt {
  kNone,
  kInterrupted,  // Ctrl+C: SIGINT; on Windows Ctrl+C or Ctrl+Break
  kHungUp,       // SIGHUP; on Windows the console closed, a log-off, a shutdown
  kTerminated,   // SIGTERM
};

// While it lives, such a request does not end the process: it is noted,
// for the program to ask about between pieces of work. A request that the
// process was started ignoring stays ignored. Nothing but SIGKILL (or
// Windows' own time limit on a closed console) ends the process meanwhile.
class InterruptHold {
 public:
  InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();

  // The first request since the hold began.
  Interrupt Pending() const;
};

// The exit status a shell gives a program that such a request ended: 128
// and the signal's number (130, 129, 143), on Windows too.
int ExitStatusFor(Interrupt interrupt);

}  // namespace rtl
