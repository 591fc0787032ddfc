#!/usr/bin/python3
"""The menu program's transfer of one large file with each display up, beside text-only mode.

Each round drives `quillmar` through a pseudo-terminal once for every display, in an order that
rotates from round to round: text-only (`quillmar t`), the terminal's pixels (the pseudo-terminal
answers the device attributes as a sixel terminal does), the character cells (it answers as a
terminal without pixels, no desktop in reach) and, where Xvfb and SDL are installed, the window
on an X server of the bench's own. The transfer is timed from the file's appearance: from the
moment the output is given its room (its blocks allocated, which the transfer does first) to the
moment it has its full length (the checksum, written last). The figures are medians, and the
ratios to text-only are what counts on a shared machine.

Before each run `sync` runs, the input is read into the page cache again and the output of the
run before is removed; the transfer then starts --gap seconds after that removal, in every mode
alike (the last Enter of the dialog is pressed that long after the removal, less the time from that
Enter to the transfer's start: the key's animation, about two seconds, as the display's runs so
far took it, or nothing in text-only mode). The gap decides more than the display does: on the
virtual machine this was written on, a 1 GiB transfer that started a fraction of a second after
a 1 GiB file was removed often took half as long as one that started two seconds or more after,
in text-only mode as with a display.
With --gap 0 each mode starts as soon as it can, as a person typing faster than the eye would:
text-only a fraction of a second after the removal, a display only after the animation, which
sets two different states of the machine side by side rather than the displays. Each run's
actual gap is printed beside its time.

Not a test: figures for the report and the README.
    bench/display_transfer.py [BUILD_DIR] [--size-mib N] [--rounds N] [--gap SECONDS]
                              [--displays text,sixel,cells,window]
"""

import argparse
import fcntl
import os
import pty
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

DEVICE_ATTRIBUTES = b"\x1b[c"


class Terminal:
    """A pseudo-terminal of 80 x 25 that reads everything the program writes and answers the
    device attributes request as a sixel terminal or as one without pixels."""

    def __init__(self, argv, cwd, env, sixel):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.pid, self.fd, self.sixel = pid, fd, sixel
        self.seen = b""
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        tail = b""
        while True:
            try:
                chunk = os.read(self.fd, 1 << 16)
            except OSError:
                break
            if not chunk:
                break
            tail = (tail + chunk)[-64:]
            if DEVICE_ATTRIBUTES in tail:
                tail = b""
                os.write(self.fd, b"\x1b[?62;4c" if self.sixel else b"\x1b[?62c")
            with self.changed:
                self.seen = (self.seen + chunk)[-8192:]
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, marker, timeout=120.0):
        end = time.monotonic() + timeout
        with self.changed:
            while marker not in self.seen:
                if self.ended or time.monotonic() > end:
                    raise RuntimeError("no %r on the screen; last output %r" % (marker, self.seen[-200:]))
                self.changed.wait(0.05)
            self.seen = self.seen[self.seen.index(marker) + len(marker):]

    def type(self, keys):
        os.write(self.fd, keys)

    def forget(self):
        """What was shown so far is not waited for again."""
        with self.changed:
            self.seen = b""

    def quit(self):
        """Quit from the menu; the exit status."""
        self.wait_for(b"Quit")
        for _ in range(10):
            time.sleep(0.2)
            for key in (b"\x1b[B", b"\x1b[B", b"\r"):
                self.type(key)
                time.sleep(0.05)
            for _ in range(20):
                pid, status = os.waitpid(self.pid, os.WNOHANG)
                if pid != 0:
                    os.close(self.fd)
                    return os.waitstatus_to_exitcode(status)
                time.sleep(0.1)
        raise RuntimeError("quillmar did not quit")


def start_x_server():
    """An X server of the bench's own: its display name and process, or None."""
    if shutil.which("Xvfb") is None:
        return None
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        return None
    return ":" + number, server


def transfer(build, work, display, x_display, source, target, size, enter_at, removed_at):
    """Seconds of one encryption's transfer, pressing the last Enter at enter_at; the lead from
    that Enter to the transfer's start, and the gap since the last output was removed."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "TMUX"):
        env.pop(name, None)
    env["TERM"] = "xterm-256color"
    if display == "window":
        env["DISPLAY"] = x_display
    argv = [os.path.join(build, "quillmar")] + (["t"] if display == "text" else [])
    terminal = Terminal(argv, work, env, sixel=display == "sixel")
    terminal.wait_for(b"Quit")
    terminal.type(b"\r")
    terminal.wait_for(b"Inputfile:")
    terminal.type(source.encode() + b"\r")
    terminal.wait_for(b"Outputfile:")
    terminal.type(target.encode() + b"\r")
    terminal.wait_for(b"Password:")
    terminal.type(b"pw\r")
    terminal.wait_for(b"Re-enter password:")
    time.sleep(max(0.0, enter_at - time.monotonic()))
    entered = time.monotonic()
    terminal.type(b"pw\r")

    path = os.path.join(work, target)
    started = ended = None
    deadline = time.monotonic() + 120
    while ended is None and time.monotonic() < deadline:
        try:
            st = os.stat(path)
        except FileNotFoundError:
            st = None
        now = time.monotonic()
        if st is not None:
            if started is None and st.st_blocks * 512 >= size:
                started = now
            if st.st_size == size + 6:
                ended = now
        time.sleep(0.0005)
    if started is None or ended is None:
        raise RuntimeError("the %s transfer was not seen to start and end" % display)
    # The menu comes back a second after "Finished.": what the screen showed before (the
    # dialog over the menu, repainted when the display was chosen) is not it.
    terminal.forget()
    status = terminal.quit()
    if status != 0:
        raise RuntimeError("quillmar (%s) ended with status %d" % (display, status))
    return ended - started, started - entered, started - removed_at


def warm(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(4 << 20):
            pass


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--gap", type=float, default=6.0,
                        help="seconds from removing the last output to the transfer's start")
    parser.add_argument("--displays", default="text,sixel,cells,window",
                        help="DISPLAY[@GAP],...: text, sixel, cells, window; a gap of its own "
                             "(text@2.2: text-only started as late as after the animation)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    # Each case: its name as given, the display, its gap.
    cases = {}
    for name in args.displays.split(","):
        display, _, gap = name.partition("@")
        cases[name] = (display, float(gap) if gap else args.gap)
    displays = list(cases)

    x = None
    if any(display == "window" for display, _ in cases.values()):
        x = start_x_server()
        if x is None:
            print("no Xvfb: the window is left out")
            displays = [name for name in displays if cases[name][0] != "window"]
    work = tempfile.mkdtemp(prefix="quillmar-bench-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        size = args.size_mib << 20
        source = os.path.join(work, "big")
        with open(source, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(args.size_mib):
                f.write(block)
        times = {d: [] for d in displays}
        # From the last Enter to the transfer's start: next to nothing in text-only mode, else
        # the animation, as the display's runs so far took it (the median: a loaded machine
        # may stretch one).
        leads = {name: [] for name in displays}

        def lead(name):
            if cases[name][0] == "text":
                return 0.0
            return statistics.median(leads[name]) if leads[name] else 2.2

        for round_number in range(args.rounds):
            shift = round_number % len(displays)
            line = []
            for name in displays[shift:] + displays[:shift]:
                display, wanted_gap = cases[name]
                os.sync()
                warm(source)
                for left in os.listdir(work):
                    if left != "big":
                        os.remove(os.path.join(work, left))
                removed_at = time.monotonic()
                seconds, took_to_start, gap = transfer(
                    build, work, display, x and x[0], "big", "out.qm", size,
                    removed_at + wanted_gap - lead(name), removed_at)
                leads[name].append(took_to_start)
                times[name].append(seconds)
                line.append("%s %.3f s (%.1f s after)" % (name, seconds, gap))
            print("round %d: %s" % (round_number + 1, "; ".join(line)), flush=True)

        print("%d MiB, %d rounds, %.1f s after the removal unless named, medians (nproc %d)" % (
            args.size_mib, args.rounds, args.gap, os.cpu_count()))
        text = statistics.median(times["text"]) if "text" in times else None
        for name in displays:
            median = statistics.median(times[name])
            ratio = "" if text is None else "  %.2fx text-only" % (median / text)
            print("  %-10s %7.3f s  [%s]%s" % (name, median, " ".join(
                "%.3f" % t for t in times[name]), ratio))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if x is not None:
            x[1].kill()
            x[1].wait()


if __name__ == "__main__":
    sys.exit(main())
