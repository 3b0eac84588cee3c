"""How a Python check runs under ctest: the groups (test classes) named on
its command line, and an exit status that ctest reads.

ctest takes 77 as "skipped" (SKIP_RETURN_CODE). unittest ends with 0 when
tests skip, which ctest would show as "Passed": a group with a skipped
test would look tested when it was not. So: a failure is 1; otherwise a
skip anywhere in the group is 77, each skipped test named with its reason
on standard output; only a group that ran every test whole is 0. A group
that holds tests some machines cannot run (root, a tool) shows as skipped
there, whole, passes and all: groups are cut so that such tests stand
together, and docs/testing.md lists where CI skips any.
"""

import sys
import unittest

SKIPPED = 77


def skip_group(why):
    """Ends the run before any test, the whole group skipped for `why`."""
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def run(groups, needs=None):
    """Runs the test classes of __main__ named in `groups` and exits.
    `needs` maps a group to (what it needs, a check that it is there): a
    group asked for whose need is missing skips, whole, before any test."""
    if not groups:
        sys.exit("no group named")
    for group, (what, present) in (needs or {}).items():
        if group in groups and not present():
            skip_group(f"{group} needs {what}")
    suite = unittest.defaultTestLoader.loadTestsFromNames(groups, sys.modules["__main__"])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, reason in result.skipped:
            print(f"skipped: {test.id()}: {reason}")
        sys.exit(SKIPPED)
    sys.exit(0)
