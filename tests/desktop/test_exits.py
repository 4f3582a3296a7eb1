"""Every way out during a run ends it properly: 退出, Escape, Enter, the
window manager's close, and SIGTERM, SIGHUP and SIGINT sent to the real
process. The box is told to stop streaming, the record holds every frame that
came before the exit in whole lines, the port's lock file is gone, and the
process ends within a second (a signal: by that signal, after the ending; a
second signal at once). The tool runs with the signal dispositions a shell
gives it; nothing here changes them."""
import os
import re
import signal
import time

import desktop
import ids
from desktop import wait_for

# The design's bound from the exit to the end of the process, with room for
# the sanitizer build's own exit (leak check) and for reaping.
END_BOUND_S = 1.0
STREAM = ["--rate", "1000", "--speed1", "90", "--speed2", "45"]
STOP = "7E 03 7E"
START = "7E 01 7E"


def lock_path(t):
    """The UUCP lock file the tool holds for the box's device."""
    return "/run/lock/LCK.." + os.path.basename(os.path.realpath(t.link))


def focus(t):
    """The main window has the keyboard before a key is sent."""
    t.desktop.xdotool("windowactivate", "--sync", t.x_window("Korvane"))


def commands(t):
    return [" ".join(c[:3]) for c in t.commands()]


class ExitsDuringARun(desktop.TestCase):
    def running_tool(self, boxsim=STREAM, args=(), start=True):
        t = self.start_tool(boxsim=boxsim, args=args)
        if "--open" not in args:
            t.open_port()
        lock = lock_path(t)
        wait_for(lambda: os.path.exists(lock), "the lock file %s" % lock)
        if start and "--start" not in args:
            t.start()
        if start:
            t.wait_text(ids.START, "停止")
            wait_for(lambda: len(t.record_lines()) >= 20, "recording")
        return t, lock

    def assert_ended_properly(self, t, lock, began, status, sent_before, bound=END_BOUND_S, stopped=True,
                              gaps=False):
        code = t.wait_exit(timeout=5 * bound)
        took = time.monotonic() - began
        self.assertEqual(code, status, "%s; stderr: %s" % (desktop.exit_text(code), t.stderr()[-2000:]))
        self.assertLessEqual(took, bound, "the tool took %.2f s to end" % took)
        self.assertFalse(os.path.exists(lock), "the lock file %s was left behind" % lock)
        if stopped:
            # The box heard the stop command after the start, and stopped streaming.
            wait_for(lambda: STOP in commands(t), "the stop command at the box (it heard %r)" % commands(t)[-5:])
            cmds = commands(t)
            self.assertGreater(len(cmds) - 1 - cmds[::-1].index(STOP), cmds.index(START))
        # Whole lines, each the frame sent, none missing from the first on,
        # and every frame the box had sent before the exit is there.
        lines = t.record_lines()
        first = desktop.check_record_against_sent(lines, t.sent_words(), gaps=gaps)
        self.assertGreaterEqual(first + len(lines), sent_before,
                                "frames sent before the exit are missing from the record")
        return lines

    def exit_by(self, t, how):
        if how == "退出":
            t.click(ids.EXIT)
        elif how == "Escape":
            self.desktop.key("Escape")
        elif how == "Enter":
            self.desktop.key("Return")
        elif how == "close box":
            # The window manager's Close (openbox: Alt+F4) asks the window to close.
            self.desktop.key("alt+F4")
        else:
            os.kill(t.proc.pid, how)

    def test_each_way_out_stops_the_box_and_releases_the_port(self):
        ways = [("退出", 0), ("Escape", 0), ("close box", 0), (signal.SIGTERM, -signal.SIGTERM),
                (signal.SIGHUP, -signal.SIGHUP), (signal.SIGINT, -signal.SIGINT)]
        for how, status in ways:
            with self.subTest(how=str(how)):
                t, lock = self.running_tool()
                if how in ("Escape", "close box"):
                    focus(t)
                sent_before = len(t.sent_words())
                began = time.monotonic()
                self.exit_by(t, how)
                self.assert_ended_properly(t, lock, began, status, sent_before)
                t.stop()

    def test_enter_ends_a_run_started_from_the_command_line(self):
        # No button has the focus, so Enter is the dialog's own OK.
        t, lock = self.running_tool(args=["--port", "1", "--open", "--start"])
        focus(t)
        sent_before = len(t.sent_words())
        began = time.monotonic()
        self.exit_by(t, "Enter")
        self.assert_ended_properly(t, lock, began, 0, sent_before)

    def test_an_exit_while_the_box_floods_the_line_ends_within_the_bound(self):
        for how, status in (("Escape", 0), (signal.SIGTERM, -signal.SIGTERM)):
            with self.subTest(how=str(how)):
                t, lock = self.running_tool(boxsim=["--burst", "--speed1", "720"])
                focus(t)
                began = time.monotonic()
                self.exit_by(t, how)
                # A box flooding a full line skips frames it has counted as sent.
                self.assert_ended_properly(t, lock, began, status, 0, gaps=True)
                t.stop()

    def test_a_second_signal_ends_the_process_at_once(self):
        t, lock = self.running_tool()
        # Both come while the process is held, so neither can finish the
        # ending before the other arrives: the first starts it, the second
        # ends the process by its own default action, leaving it undone.
        os.kill(t.proc.pid, signal.SIGSTOP)
        os.kill(t.proc.pid, signal.SIGTERM)
        os.kill(t.proc.pid, signal.SIGINT)
        began = time.monotonic()
        os.kill(t.proc.pid, signal.SIGCONT)
        code = t.wait_exit(timeout=5 * END_BOUND_S)
        self.assertIn(code, (-signal.SIGTERM, -signal.SIGINT), desktop.exit_text(code))
        self.assertLess(time.monotonic() - began, END_BOUND_S)
        self.assertTrue(os.path.exists(lock), "the ending ran to its end before the second signal")
        os.unlink(lock)

    def test_a_signal_under_the_stop_question_ends_the_tool_properly(self):
        t, lock = self.running_tool()
        sent_before = len(t.sent_words())
        t.click(ids.START)
        t.wait_message("是否保存历史数据")
        began = time.monotonic()
        os.kill(t.proc.pid, signal.SIGTERM)
        self.assert_ended_properly(t, lock, began, -signal.SIGTERM, sent_before)
        self.assertEqual(commands(t).count(STOP), 1)

    def test_a_signal_under_the_export_dialog_ends_the_tool_properly(self):
        t, lock = self.running_tool()
        t.stop_run(save=True)
        t.save_dialog()
        began = time.monotonic()
        os.kill(t.proc.pid, signal.SIGHUP)
        self.assert_ended_properly(t, lock, began, -signal.SIGHUP, 0)

    def test_a_signal_with_the_port_open_and_no_run_releases_it(self):
        t, lock = self.running_tool(start=False)
        wait_for(lambda: t.commands(), "the open-time command at the box")
        began = time.monotonic()
        os.kill(t.proc.pid, signal.SIGTERM)
        code = t.wait_exit()
        self.assertEqual(code, -signal.SIGTERM, desktop.exit_text(code))
        self.assertLessEqual(time.monotonic() - began, END_BOUND_S)
        self.assertFalse(os.path.exists(lock), "the lock file %s was left behind" % lock)
        self.assertNotIn(START, commands(t))
        self.assertNotIn(STOP, commands(t))


class AccessibleActions(desktop.TestCase):
    """A screen reader's action on a button whose click opens a modal box gets
    its answer at once; the box then opens."""

    def test_press_returns_before_the_box_is_closed(self):
        cases = (("停止", dict(boxsim=STREAM), ids.START, "是否保存历史数据"),
                 ("打开串口 on an absent port", dict(with_box=False), ids.OPEN_PORT, "没有发现串口1或被占用"))
        for name, kwargs, ident, message in cases:
            with self.subTest(name):
                t = self.start_tool(**kwargs)
                if ident == ids.START:
                    t.open_port()
                    t.start()
                button = t.ctrl(ident)
                action = button.actions()[0]
                began = time.monotonic()
                button.do_action(action)
                took = time.monotonic() - began
                self.assertLess(took, 2.0, "the action took %.1f s to return" % took)
                box = t.wait_message(message)
                t.answer(box, "否" if ident == ids.START else "确定")
                t.stop()


if __name__ == "__main__":
    desktop.main()
