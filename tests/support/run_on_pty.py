#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal, as a user at a terminal would, and prints what it wrote.

usage: run_on_pty.py INPUT [MARKER...] -- PROGRAM [ARG...]

INPUT is written to the terminal at the start (the lines the user types; echo is off, and line
ends are left as the program writes them). Once the output holds every MARKER in turn, each after
the one before, the program gets SIGINT, as from Ctrl-C. What the program wrote to standard output
and standard error (one terminal) goes to standard output; the exit status is the program's, or
128 + the signal that ended it; 124 when it runs longer than two minutes (it is then killed).
"""
import os
import pty
import select
import signal
import sys
import termios
import time


def main(argv):
    split = argv.index("--")
    text, markers, command = argv[1].encode(), [m.encode() for m in argv[2:split]], argv[split + 1:]
    pid, master = pty.fork()
    if pid == 0:
        attributes = termios.tcgetattr(0)
        attributes[1] &= ~termios.ONLCR
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(0, termios.TCSANOW, attributes)
        os.execvp(command[0], command)
    os.write(master, text)
    output = b""
    searched_from = 0
    deadline = time.monotonic() + 120
    while True:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stdout.buffer.write(output)
            return 124
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the program ended and closed the terminal
                chunk = b""
            if not chunk:
                break
            output += chunk
        while markers:
            found = output.find(markers[0], searched_from)
            if found < 0:
                break
            searched_from = found + len(markers[0])
            markers.pop(0)
            if not markers:
                os.kill(pid, signal.SIGINT)
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(output)
    return os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
