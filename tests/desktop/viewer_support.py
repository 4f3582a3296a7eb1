"""What the record viewer's desktop tests share: records made by the real
telvar-record against telvar-boxsim, the viewer's windows and figures read
through AT-SPI, and message boxes of a tool that shows no main dialog."""
import os
import re
import subprocess

import desktop
from desktop import wait_for

STAT_COLUMNS = ("帧数", "帧/秒", "最小值", "最大值", "平均值", "标准差", "峰峰值")
ROWS = ("通道1 显示范围", "通道2 显示范围", "通道1 整个文件", "通道2 整个文件")


def record_bin():
    """telvar-record of the same build as the tool under test."""
    path = os.environ.get("TELVAR_RECORD_BIN", "")
    if not path and desktop.TELVAR:
        path = os.path.join(os.path.dirname(os.path.dirname(desktop.TELVAR)), "tools", "record", "telvar-record")
    return path


def make_record(work, name, frames, fmt="dat", speeds=("36000", "-9000")):
    """A record of `frames` lines written by telvar-record from the simulated box."""
    link = os.path.join(work, "rec-box-" + name)
    box = subprocess.Popen([os.path.abspath(desktop.BOXSIM), "--link", link, "--burst",
                            "--speed1", speeds[0], "--speed2", speeds[1], "--exit-on-stdin-eof"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           start_new_session=True, text=True)
    try:
        box.stdout.readline()  # the link is in place
        out = os.path.join(work, name)
        run = subprocess.run([os.path.abspath(record_bin()), "--device", link, "--rate", "1kHz", "--frames", str(frames),
                              "--format", fmt, "--output", out, "--quiet"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if run.returncode != 0:
            raise AssertionError("telvar-record ended with %d: %s" % (run.returncode, run.stderr[-2000:]))
        return out
    finally:
        box.stdin.close()
        box.wait(timeout=10)


def viewer(t, file_name):
    title = "记录 " + file_name
    return wait_for(lambda: next((w for w in t.windows() if w.name == title), None), "the viewer of " + file_name)


def file_line(win):
    return win.find("label", description="文件").name


def statistics(win):
    """{row title: {column: text}} of the four rows, read as a screen reader does."""
    table = win.find("table", name="统计")
    cells = [c for c in table.descendants() if c.role == "table cell" and c.showing]
    if len(cells) != 28:
        raise AssertionError("the statistics table shows %d cells" % len(cells))
    cells.sort(key=lambda c: (c.extents()[1], c.extents()[0]))
    return {ROWS[r]: dict(zip(STAT_COLUMNS, (c.name for c in cells[r * 7:r * 7 + 7]))) for r in range(4)}


def message_box(t, pattern):
    """A showing window of the tool with a label matching `pattern`."""
    def find():
        for w in t.windows():
            for label in w.find_all("label"):
                if pattern.search(label.name or ""):
                    return w, label.name
        return None
    return wait_for(find, "a message matching %r" % pattern.pattern)


def data_lines(path):
    """The record's data lines as lists of fields (the header and a torn last line left out)."""
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")[1:]
    if lines and lines[-1] == b"" or lines and not data.endswith(b"\n"):
        lines = lines[:-1]
    sep = b"," if path.endswith(".csv") else b"\t"
    return [l.rstrip(b"\r").decode("ascii").split(sep.decode()) for l in lines]


def fixed(text):
    """A four-decimal text as an exact count of 0.0001 degrees."""
    negative = text.startswith("-")
    whole, frac = text.lstrip("-").split(".")
    v = int(whole) * 10000 + int(frac)
    return -v if negative else v


def direct(values):
    """min, max, mean, population standard deviation of exact 0.0001 counts, in degrees."""
    n = len(values)
    mean = sum(values) / n
    var = sum((v - mean) ** 2 for v in values) / n
    return {"min": min(values) / 1e4, "max": max(values) / 1e4, "mean": mean / 1e4, "std": var ** 0.5 / 1e4}


def relative(total):
    return total % 3600000
