"""The fixture itself: a simulator that fails at start and a tool that ends
unasked are reported at once, as such, not as a time-out on another symptom."""
import os
import signal
import time

import desktop
from desktop import wait_for


class FixtureReports(desktop.TestCase):
    def test_a_simulator_that_fails_at_start_is_reported_with_its_reason(self):
        began = time.monotonic()
        with self.assertRaises(desktop.ProcessEnded) as caught:
            self.start_tool(boxsim=["--rate", "0"])
        self.assertLess(time.monotonic() - began, 5.0)
        message = str(caught.exception)
        self.assertIn("telvar-boxsim", message)
        self.assertIn("exit status 2", message)
        self.assertIn("--rate", message)  # its own stderr

    def test_a_wait_reports_a_tool_that_ended_with_its_status_and_stderr(self):
        t = self.start_tool()
        t.main_window()
        os.kill(t.proc.pid, signal.SIGKILL)
        began = time.monotonic()
        with self.assertRaises(desktop.ProcessEnded) as caught:
            wait_for(lambda: False, "something that never comes", timeout=10)
        self.assertLess(time.monotonic() - began, 5.0)
        self.assertIn("telvar ended (killed by SIGKILL)", str(caught.exception))
        self.assertIn("something that never comes", str(caught.exception))
        self.assertIn("stderr", str(caught.exception))

    def test_a_simulator_that_dies_during_a_wait_is_reported(self):
        t = self.start_tool()
        os.kill(t.box.pid, signal.SIGKILL)  # not kill_box: nobody asked for this
        with self.assertRaises(desktop.ProcessEnded) as caught:
            wait_for(lambda: False, "a frame", timeout=10)
        self.assertIn("telvar-boxsim ended (killed by SIGKILL)", str(caught.exception))


if __name__ == "__main__":
    desktop.main()
