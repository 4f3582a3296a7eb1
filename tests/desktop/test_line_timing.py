"""The line's timing, seen at the real tool's own system calls (strace):
each command of the start sequence leaves at least 2 ms after the one before
it has left the port, and the user-interface thread does not sleep for it.
Where the box reads the commands says nothing about this: under load the
kernel may hand it several at once."""
import os
import re
import shutil
import signal
import statistics
import subprocess
import unittest

import desktop
import ids
from desktop import wait_for

STRACE = shutil.which("strace")

# "PID SECONDS.MICROS call(args) = result <duration>", and the halves of a
# call that another thread's line interrupted.
CALL = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((.*)\)\s+=\s+(\S+).*<(\d+\.\d+)>$")
UNFINISHED = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+)\s+\d+\.\d+\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(\S+).*<(\d+\.\d+)>$")
SLEEPS = {"nanosleep", "clock_nanosleep"}


def parse_trace(path):
    """The calls of every thread: (tid, call, args, result, entered, returned), in entry order."""
    calls, open_calls = [], {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            m = CALL.match(line)
            if m:
                tid, ts, name, args, result, dur = m.groups()
                calls.append((int(tid), name, args, result, float(ts), float(ts) + float(dur)))
                continue
            m = UNFINISHED.match(line)
            if m:
                tid, ts, name, args = m.groups()
                open_calls[int(tid)] = (name, args, float(ts))
                continue
            m = RESUMED.match(line)
            if m:
                tid, name, rest, result, dur = m.groups()
                begun = open_calls.pop(int(tid), None)
                if begun is not None and begun[0] == name:
                    calls.append((int(tid), name, begun[1] + rest, result, begun[2], begun[2] + float(dur)))
    calls.sort(key=lambda c: c[4])
    return calls


def command_writes(calls, fd):
    """Each write to the port: (bytes, began, left), left being when the
    writer next found the output queue empty."""
    out = []
    for i, (tid, name, args, result, entered, _) in enumerate(calls):
        if name != "write" or not args.startswith("%d, " % fd):
            continue
        data = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", args.split(",", 2)[1]))
        left = None
        for tid2, name2, args2, result2, _, returned2 in calls[i + 1:]:
            if tid2 == tid and name2 == "ioctl" and args2.startswith("%d, TIOCOUTQ, [0]" % fd):
                left = returned2
                break
        out.append((data, entered, left))
    return out


class LineTiming(desktop.TestCase):
    @unittest.skipUnless(STRACE, "strace is missing (scripts/install-deps installs it)")
    def test_the_start_sequence_keeps_its_pauses_without_the_window_waiting(self):
        t = self.start_tool(args=["--port", "1", "--open"])
        t.wait_text(ids.PORT_STATUS, "串口1已打开")
        pid = t.proc.pid
        device = os.path.realpath(t.link)

        def port_fd():
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == device:
                        return int(fd)
                except OSError:
                    pass
            return None
        fd = wait_for(port_fd, "the port open in the tool")
        # The open-time command has gone: only the start sequence follows.
        wait_for(lambda: len(t.commands()) >= 2, "the open-time command at the box")

        log = os.path.join(t.dir, "strace.log")
        err = os.path.join(t.dir, "strace.err")
        with open(err, "w") as e:
            tracer = subprocess.Popen([STRACE, "-f", "-ttt", "-T", "-xx", "-e",
                                       "trace=write,ioctl,nanosleep,clock_nanosleep", "-o", log, "-p", str(pid)],
                                      stdout=subprocess.DEVNULL, stderr=e, start_new_session=True)
        try:
            def attached():
                if tracer.poll() is not None:
                    with open(err) as f:
                        text = f.read()
                    if "Operation not permitted" in text:
                        raise unittest.SkipTest("strace may not attach here: " + text.strip()[:200])
                    raise AssertionError("strace ended: " + text[:500])
                with open(err) as f:
                    return ("Process %d attached" % pid) in f.read()  # with all its threads
            wait_for(attached, "strace attached to the tool")

            t.start()
            wait_for(lambda: len(t.commands()) >= 7, "the start sequence at the box")
            wait_for(lambda: len(command_writes(parse_trace(log), fd)) >= 5, "the start sequence in the trace")
        finally:
            tracer.send_signal(signal.SIGINT)
            try:
                tracer.wait(30)
            except subprocess.TimeoutExpired:
                tracer.kill()
                tracer.wait(30)

        calls = parse_trace(log)
        writes = command_writes(calls, fd)
        self.assertEqual([w[0] for w in writes[:2]], [b"\x7a\x1a\x7a", b"\x7b\x1a\x7b"])
        self.assertEqual(writes[4][0], b"\x7e\x01\x7e")
        self.assertEqual([bytes.fromhex("".join(c[:3])) for c in t.commands()[2:7]], [w[0] for w in writes[:5]])
        for data, began, left in writes[:5]:
            self.assertIsNotNone(left, "no empty output queue seen after %s" % data.hex())
        gaps = [writes[i][1] - writes[i - 1][2] for i in range(1, 5)]
        print("gaps between the start commands (ms): %s; min %.3f, median %.3f"
              % (", ".join("%.3f" % (g * 1e3) for g in gaps), min(gaps) * 1e3, statistics.median(gaps) * 1e3))
        for i, g in enumerate(gaps, 1):
            self.assertGreaterEqual(g, 0.002, "command %d began %.3f ms after the one before had left" % (i, g * 1e3))

        # The window's thread (the process's first) queued the commands (each
        # sets an event) and never slept meanwhile.
        self.assertTrue(any(c[0] == pid and c[1] == "write" for c in calls), "the window's thread in the trace")
        self.assertEqual([c for c in calls if c[0] == pid and c[1] in SLEEPS], [])


if __name__ == "__main__":
    desktop.main()
