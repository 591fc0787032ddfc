#!/usr/bin/python3
"""quillmar-cli against the menu program's own operation on one large file, side by side.

Each round runs, in turn: the menu program (text-only, driven through a pseudo-terminal, timed
from the last Enter of the dialog to "Finished."), quillmar-cli with its progress line on a
terminal, quillmar-cli -q, and cp and openssl enc as what users would pick instead. The order
rotates from round to round, the figures are medians, and the ratios are what counts on a
shared machine.

    bench/cli_vs_menu.py [BUILD_DIR] [--size-mib N] [--rounds N]
"""

import argparse
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def read_until(fd, marker, timeout=120.0):
    seen = b""
    end = time.monotonic() + timeout
    while marker not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise RuntimeError("timed out waiting for %r; last output %r" % (marker, seen[-200:]))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
            # Keep only the tail: the marker is short.
            seen = seen[-4096:]
    return seen


def in_terminal(argv, cwd):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(argv[0], argv)
    return pid, fd


def finish(pid, fd):
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], 5)
            if not ready or not os.read(fd, 65536):
                break
    except OSError:
        pass
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return status


def menu_operation(build, work, choice, source, target):
    """The menu's own operation: seconds from the last password Enter to "Finished.", which the
    menu writes once the output is complete and closed."""
    pid, fd = in_terminal([os.path.join(build, "quillmar"), "t"], work)
    read_until(fd, b"Quit")
    os.write(fd, b"\r" if choice == "encrypt" else b"\x1b[B\r")
    read_until(fd, b"Inputfile:")
    os.write(fd, source.encode() + b"\r")
    read_until(fd, b"Outputfile:")
    os.write(fd, target.encode() + b"\r")
    read_until(fd, b"Password:")
    os.write(fd, b"pw\r")
    read_until(fd, b"Re-enter password:")
    start = time.monotonic()
    os.write(fd, b"pw\r")
    read_until(fd, b"Finished.")
    seconds = time.monotonic() - start
    read_until(fd, b"Quit")
    os.write(fd, b"\x1b[B\x1b[B\r")
    finish(pid, fd)
    return seconds


def cli_in_terminal(build, work, arguments):
    """quillmar-cli with standard error on a terminal (the progress line shows)."""
    start = time.monotonic()
    pid, fd = in_terminal([os.path.join(build, "quillmar-cli")] + arguments, work)
    status = finish(pid, fd)
    seconds = time.monotonic() - start
    if status != 0:
        raise RuntimeError("quillmar-cli %s failed: %d" % (arguments, status))
    return seconds


def plain_command(argv, work):
    start = time.monotonic()
    subprocess.run(argv, cwd=work, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="quillmar-bench-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        with open(os.path.join(work, "pw"), "w") as f:
            f.write("pw\n")
        with open(os.path.join(work, "big"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(args.size_mib):
                f.write(block)
        plain_command([os.path.join(build, "quillmar-cli"), "encrypt", "-q", "--password-file",
                       "pw", "big", "-o", "sealed.qm"], work)

        def fresh(name):
            path = os.path.join(work, name)
            if os.path.exists(path):
                os.remove(path)
            return name

        cli = os.path.join(build, "quillmar-cli")
        contenders = {
            "encrypt, menu": lambda: menu_operation(build, work, "encrypt", "big", fresh("m.qm")),
            "encrypt, cli with progress": lambda: cli_in_terminal(
                build, work, ["encrypt", "--password-file", "pw", "big", "-o", fresh("c.qm")]),
            "encrypt, cli -q": lambda: cli_in_terminal(
                build, work, ["encrypt", "-q", "--password-file", "pw", "big", "-o", fresh("q.qm")]),
            "decrypt, menu": lambda: menu_operation(build, work, "decrypt", "sealed.qm", fresh("m.out")),
            "decrypt, cli with progress": lambda: cli_in_terminal(
                build, work, ["decrypt", "--password-file", "pw", "sealed.qm", "-o", fresh("c.out")]),
            "decrypt, cli -q": lambda: cli_in_terminal(
                build, work, ["decrypt", "-q", "--password-file", "pw", "sealed.qm", "-o", fresh("q.out")]),
            "cp": lambda: plain_command(["cp", "big", fresh("copy")], work),
        }
        if shutil.which("openssl"):
            contenders["openssl enc -aes-128-ctr"] = lambda: plain_command(
                ["openssl", "enc", "-aes-128-ctr", "-pbkdf2", "-pass", "file:pw", "-in", "big",
                 "-out", fresh("o.enc")], work)

        names = list(contenders)
        times = {name: [] for name in names}
        for round_number in range(args.rounds):
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                times[name].append(contenders[name]())
                # Dropping each output at once discards its dirty pages, so that no run pays for
                # the write-back of the one before it.
                for left in os.listdir(work):
                    if left not in ("big", "pw", "sealed.qm"):
                        os.remove(os.path.join(work, left))

        median = {name: statistics.median(values) for name, values in times.items()}
        mib = args.size_mib
        print("%d MiB, %d rounds, medians (nproc %d)" % (mib, args.rounds, os.cpu_count()))
        for name in names:
            print("  %-28s %7.3f s  %7.0f MiB/s" % (name, median[name], mib / median[name]))
        for op in ("encrypt", "decrypt"):
            menu = median[op + ", menu"]
            print("  %s: cli/menu %.2f, progress/quiet %.2f" % (
                op, median[op + ", cli -q"] / menu,
                median[op + ", cli with progress"] / median[op + ", cli -q"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
