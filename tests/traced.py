"""A program's system calls, as strace sees them, on every thread it starts.

With more than one thread, strace (-f) splits a call that another thread's
call interrupts into an unfinished line and a resumed one; the calls here are
whole again, in the order they began, each with the thread that made it.
"""

import collections
import os
import re
import subprocess
import tempfile
import time

# `note`: what strace adds after the result: the error's name, and
# "(INJECTED)" or "(DELAYED)" where it put a fault there.
Call = collections.namedtuple("Call", "thread name arguments result note")

LINE = re.compile(r"^(?:(\d+) +)?(.*)$")
WHOLE = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+|\?)(.*)$")
UNFINISHED = re.compile(r"^(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)\)\s+= (-?\d+|\?)(.*)$")


def calls_in(text):
    """The calls a log of strace -f holds, whole, in the order they began."""
    calls = []
    begun = {}  # thread: index in calls of its unfinished call
    for line in text.splitlines():
        thread, rest = LINE.match(line).groups()
        thread = int(thread or 0)
        if match := WHOLE.match(rest):
            calls.append(Call(thread, *match.groups()))
        elif match := UNFINISHED.match(rest):
            begun[thread] = len(calls)
            calls.append(Call(thread, match.group(1), match.group(2), None, ""))
        elif (match := RESUMED.match(rest)) and thread in begun:
            at = begun.pop(thread)
            name, tail, result, note = match.groups()
            calls[at] = calls[at]._replace(arguments=calls[at].arguments + tail, result=result,
                                           note=note)
    return calls


def trace(argv, syscalls, strace_options=(), **kwargs):
    """Runs `argv` under strace, following its threads; returns its result
    and the calls of `syscalls` (a strace trace= expression) it made."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "trace")
        result = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", f"trace={syscalls}",
                                 *strace_options, *argv], capture_output=True, timeout=120,
                                **kwargs)
        with open(log) as text:
            return result, calls_in(text.read())


def fault(calls, at, fault_text):
    """strace's injection of `fault_text` ("error=EIO") into `calls[at]`,
    `calls` being a run's calls as `trace` gave them, all those of that
    name among them: strace counts the calls of each thread on its own."""
    chosen = calls[at]
    earlier = sum(1 for call in calls[:at]
                  if call.thread == chosen.thread and call.name == chosen.name)
    return f"inject={chosen.name}:{fault_text}:when={earlier + 1}"


class Held:
    """Runs `argv` under strace with every call of `syscall` held back a
    while, and does `meanwhile` once a call that `matches` has begun: an
    adversary's moment between two steps of the program, on whichever
    thread it comes."""

    def __init__(self, seconds=1.0):
        self.seconds = seconds

    def run(self, argv, syscall, matches, meanwhile, **kwargs):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "held")
            held = subprocess.Popen(
                ["strace", "-f", "-qq", "-o", log, "-e", f"trace={syscall}",
                 "-e", f"inject={syscall}:delay_enter={int(self.seconds * 1000000)}", *argv],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
            self.await_call(log, syscall, matches)
            meanwhile()
            out, err = held.communicate(timeout=120)
            with open(log) as text:
                calls = calls_in(text.read())
        return held.returncode, out, err, calls

    def await_call(self, log, syscall, matches):
        """Waits until the call has begun: strace logs its start while it
        is held (a line of its own, or an unfinished one)."""
        start = re.compile(r"^(?:\d+ +)?" + syscall + r"\((.*?)(?: <unfinished \.\.\.>|\) += .*)?$")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log) as text:
                    for line in text.read().splitlines():
                        if (match := start.match(line)) and matches(match.group(1)):
                            time.sleep(self.seconds / 4)  # into the hold, well before its end
                            return
            time.sleep(0.01)
        raise AssertionError(f"no {syscall} call that matches began")
