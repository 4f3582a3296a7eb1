"""`make demo` as an operator runs it, twice and more: the real scripts/demo
with HOME in a fresh folder, the tool on the display, ended with Escape on
its window or Ctrl+C in the terminal. The record the operator had before the
first demo survives every later demo byte for byte, and a demo's own record
is not kept again."""
import os
import signal
import subprocess

import desktop
from desktop import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "..", "..", "scripts", "demo"))
# scripts/demo takes the build folder: <build>/app/telvar.
BUILD = os.path.dirname(os.path.dirname(desktop.TELVAR))

RECORD = "Telvar-Record.dat"


def real_record(first_angle):
    """A record as the tool writes it, different for each first_angle."""
    lines = []
    for i in range(3):
        a = "%.4f" % (first_angle + i)
        lines.append("\t".join([a, str(1000 + i), a, a, str(2000 + i), a]) + "\r\n")
    return desktop.RECORD_HEADER + "".join(lines).encode("ascii")


class Demo(desktop.TestCase):
    def setUp(self):
        super().setUp()
        if os.path.join(BUILD, "tools", "boxsim", "telvar-boxsim") != os.path.normpath(desktop.BOXSIM):
            self.skipTest("the simulator is not in the tool's build folder")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.record = os.path.join(self.home, RECORD)
        self.demo = None

    def tearDown(self):
        if self.demo is not None:
            desktop._kill_group(self.demo, signal.SIGKILL)
        super().tearDown()

    def backups(self):
        """The backups in HOME: {name: bytes}."""
        out = {}
        for name in os.listdir(self.home):
            if name.startswith(RECORD + ".before-demo"):
                with open(os.path.join(self.home, name), "rb") as f:
                    out[name] = f.read()
        return out

    def record_bytes(self):
        with open(self.record, "rb") as f:
            return f.read()

    def run_demo(self, end):
        """Runs scripts/demo until the tool has recorded a while, then ends it
        with `end` ("escape" or "ctrl+c"); returns what the script printed."""
        before = self.record_bytes() if os.path.exists(self.record) else None
        env = dict(self.desktop.env)
        env["HOME"] = self.home
        # As the fixture does for the tool: X clients trip strict string checks.
        asan = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("strict_string_checks")]
        env["ASAN_OPTIONS"] = ":".join(asan + ["strict_string_checks=0"])
        out_path = os.path.join(self.work, "demo.out")
        with open(out_path, "w") as out:
            # A session of its own: the terminal's job, its process group.
            self.demo = subprocess.Popen([SCRIPT, BUILD], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, cwd=self.work, start_new_session=True)

        def printed():
            with open(out_path, encoding="utf-8", errors="replace") as f:
                return f.read()

        def recording():
            if self.demo.poll() is not None:
                raise AssertionError("the demo ended with %s: %s" % (self.demo.returncode, printed()))
            if not os.path.exists(self.record):
                return False
            data = self.record_bytes()
            if data == before or not data.startswith(desktop.RECORD_HEADER):
                return False
            return len(desktop.parse_record(data[:data.rfind(b"\r\n") + 2])) >= 30
        wait_for(recording, "the demo's record to grow")

        tool = wait_for(lambda: subprocess.run(["pgrep", "-g", str(self.demo.pid), "-x", "telvar"],
                                               capture_output=True, text=True).stdout.split(),
                        "the tool in the demo's process group")[0]
        if end == "escape":
            wid = wait_for(lambda: self.desktop.xdotool_out("search", "--all", "--onlyvisible", "--pid", tool,
                                                            "--name", "^Korvane$").split(),
                           "the demo's window")[0]
            self.desktop.xdotool("windowactivate", "--sync", wid)
            self.desktop.key("Escape")
        else:
            os.killpg(self.demo.pid, signal.SIGINT)
        try:
            status = self.demo.wait(desktop.WAIT_S)
        except subprocess.TimeoutExpired:
            raise AssertionError("the demo did not end after %s: %s" % (end, printed()))
        left = subprocess.run(["pgrep", "-a", "-g", str(self.demo.pid)], capture_output=True, text=True).stdout
        self.assertEqual(left, "", "processes left after %s" % end)
        if end == "escape":
            self.assertEqual(status, 0, printed())
        self.demo = None
        return printed()

    def test_a_second_demo_keeps_the_real_record_and_no_copy_of_the_first(self):
        original = real_record(10.0)
        with open(self.record, "wb") as f:
            f.write(original)

        said = self.run_demo("escape")
        self.assertEqual(self.backups(), {RECORD + ".before-demo": original})
        self.assertIn("copied to %s.before-demo." % self.record, said)
        first_demo = self.record_bytes()
        self.assertNotEqual(first_demo, original)

        said = self.run_demo("ctrl+c")
        # The first demo's record is no one's data: not copied over the
        # operator's, nor beside it.
        self.assertEqual(self.backups(), {RECORD + ".before-demo": original})
        self.assertNotIn("copied", said)
        self.assertNotEqual(self.record_bytes(), first_demo)

        # A demo ended with Ctrl+C knows its record too.
        said = self.run_demo("escape")
        self.assertEqual(self.backups(), {RECORD + ".before-demo": original})
        self.assertNotIn("copied", said)

    def test_a_real_record_between_two_demos_gets_a_backup_of_its_own(self):
        original = real_record(10.0)
        with open(self.record, "wb") as f:
            f.write(original)
        self.run_demo("ctrl+c")
        # The operator records for real before the next demo.
        later = real_record(20.0)
        with open(self.record, "wb") as f:
            f.write(later)

        said = self.run_demo("escape")
        self.assertEqual(self.backups(), {RECORD + ".before-demo": original, RECORD + ".before-demo.1": later})
        self.assertIn("copied to %s.before-demo.1." % self.record, said)

        # And a third demo right after keeps both as they are.
        self.run_demo("ctrl+c")
        self.assertEqual(self.backups(), {RECORD + ".before-demo": original, RECORD + ".before-demo.1": later})


if __name__ == "__main__":
    desktop.main()
