"""The record viewer on the real tool: `telvar --view` on records written by
the real telvar-record, with no dialog and no port; the whole file's
statistics against a direct computation over its lines, a torn last line
said so in the file line, a bad line refused by its number, and 打开记录…
(Ctrl+O) from the dialog beside it."""
import os
import re
import shutil

import desktop
import ids
import viewer_support as vs
from desktop import wait_for

FRAMES = 3000


class Viewing(desktop.TestCase):
    def view(self, path):
        return self.start_tool(with_box=False, args=["--view", path])

    def test_whole_file_statistics_equal_a_direct_computation(self):
        path = vs.make_record(self.work, "run.dat", FRAMES)
        before = (os.stat(path).st_mtime_ns, open(path, "rb").read())
        t = self.view(path)
        win = vs.viewer(t, "run.dat")
        # Only the viewer: no dialog.
        self.assertEqual([w.name for w in t.windows()], ["记录 run.dat"])
        wait_for(lambda: "%d 行数据" % FRAMES in vs.file_line(win), "the whole file read (%r)" % vs.file_line(win))
        self.assertNotIn("不完整", vs.file_line(win))
        lines = vs.data_lines(path)
        self.assertEqual(len(lines), FRAMES)
        totals = [[vs.fixed(l[2]) for l in lines], [vs.fixed(l[5]) for l in lines]]

        def check(quantity):
            stats = vs.statistics(win)
            for ch in (0, 1):
                values = totals[ch] if quantity == "总角度" else [vs.relative(v) for v in totals[ch]]
                want = vs.direct(values)
                for row in ("通道%d 整个文件" % (ch + 1), "通道%d 显示范围" % (ch + 1)):
                    got = stats[row]
                    self.assertEqual(got["帧数"], str(FRAMES), row)
                    self.assertEqual(got["帧/秒"], "—", row)  # a dat file has no times
                    self.assertEqual(got["最小值"], "%.4f" % want["min"], row)
                    self.assertEqual(got["最大值"], "%.4f" % want["max"], row)
                    self.assertEqual(got["峰峰值"], "%.4f" % (want["max"] - want["min"]), row)
                    self.assertAlmostEqual(float(got["平均值"]), want["mean"], delta=1.01e-4, msg=row)
                    self.assertAlmostEqual(float(got["标准差"]), want["std"], delta=1.01e-4, msg=row)

        check("相对角度")
        # The total angle, chosen by the keyboard.
        quantity = win.find("combo box", name="相对角度")
        self.desktop.key("alt+d")
        wait_for(lambda: quantity.state(desktop.atspi().STATE_FOCUSED), "the quantity box to take the focus")
        self.desktop.key("End")
        wait_for(lambda: quantity.name == "总角度", "the total angle chosen (%r)" % quantity.name)
        wait_for(lambda: vs.statistics(win)["通道1 整个文件"]["最小值"] == "%.4f" % vs.direct(totals[0])["min"],
                 "the statistics of the total angle")
        check("总角度")

        # Zoomed in by the wheel over channel 1's plot: fewer frames in view,
        # the whole file's figures unchanged.
        plot = win.find(name="通道1记录图")
        x, y, w, h = plot.extents()
        self.desktop.xdotool("mousemove", x + w // 2, y + h // 2)
        self.desktop.xdotool("click", "--repeat", "3", "4")
        wait_for(lambda: int(vs.statistics(win)["通道1 显示范围"]["帧数"]) < FRAMES * 0.8, "a zoom by the wheel")
        self.assertEqual(vs.statistics(win)["通道1 整个文件"]["帧数"], str(FRAMES))
        # The readout names a line and its values, as the file holds them.
        cursor = win.find("label", description="光标读数")
        self.desktop.xdotool("mousemove", x + w // 2 + 3, y + h // 2)
        m = wait_for(lambda: re.match(r"^第(\d+)行  帧(\d+)  总角度  通道1 (-?[0-9.]+)°  通道2 (-?[0-9.]+)°$",
                                      cursor.name), "the readout (%r)" % cursor.name)
        line = lines[int(m.group(1)) - 2]
        self.assertEqual(int(m.group(2)) + 1, int(m.group(1)))
        self.assertEqual((m.group(3), m.group(4)), (line[2], line[5]))
        # 全部 shows the whole file again.
        win.find("push button", name="全部").click()
        wait_for(lambda: vs.statistics(win)["通道1 显示范围"]["帧数"] == str(FRAMES), "全部")

        self.desktop.screenshot(os.path.join(desktop.ARTIFACTS, "viewer-dat.png"))
        # Nothing was written to the file.
        self.assertEqual((os.stat(path).st_mtime_ns, open(path, "rb").read()), before)
        # Escape closes the window, and with the last window the tool ends.
        self.desktop.key("Escape")
        self.assertEqual(t.wait_exit(), 0)

    def test_a_csv_record_has_its_times_and_a_torn_last_line_is_said(self):
        path = vs.make_record(self.work, "run.csv", FRAMES, fmt="csv")
        with open(path, "rb") as f:
            data = f.read()
        # A pulled plug: the last line cut in the middle.
        torn = os.path.join(self.work, "torn.csv")
        with open(torn, "wb") as f:
            f.write(data[:-30])
        t = self.view(torn)
        win = vs.viewer(t, "torn.csv")
        text = wait_for(lambda: (lambda s: s if "行数据" in s else None)(vs.file_line(win)), "the whole file read")
        lines = vs.data_lines(path)
        self.assertIn("%d 行数据" % (FRAMES - 1), text)
        self.assertIn("末行（第%d行）不完整，已略去" % (FRAMES + 1), text)
        self.assertIn("首行 %s    末行 %s" % (lines[0][0], lines[-2][0]), text)
        stats = vs.statistics(win)["通道1 整个文件"]
        self.assertEqual(stats["帧数"], str(FRAMES - 1))
        seconds = float(lines[-2][1]) - float(lines[0][1])
        self.assertAlmostEqual(float(stats["帧/秒"]), (FRAMES - 2) / seconds, delta=0.051)
        self.desktop.screenshot(os.path.join(desktop.ARTIFACTS, "viewer-csv-torn.png"))

    def test_a_bad_line_is_refused_with_its_number(self):
        path = vs.make_record(self.work, "good.dat", FRAMES)
        with open(path, "rb") as f:
            rows = f.read().split(b"\n")
        rows[1233] = rows[1233].replace(b"\t", b"\tx", 1)  # file line 1234
        bad = os.path.join(self.work, "bad.dat")
        with open(bad, "wb") as f:
            f.write(b"\n".join(rows))
        t = self.view(bad)
        box, text = vs.message_box(t, re.compile("第1234行"))
        self.assertIn("无法打开记录“bad.dat”", text)
        self.assertIn("第1234行第2列“x", text)
        # One message, and no viewer showing the file as if it were fine.
        self.assertEqual([w for w in t.windows() if w.name == "记录 bad.dat"], [])
        self.desktop.screenshot(os.path.join(desktop.ARTIFACTS, "viewer-bad-line.png"))
        t.answer(box, "确定")
        self.assertEqual(t.wait_exit(), 1, "a refused record is a failure to the caller")

    def test_open_record_from_the_dialog_beside_it(self):
        t = self.start_tool()
        main = t.main_window()
        path = vs.make_record(self.work, "beside.dat", 500)
        t.click(ids.OPEN_PORT)  # gives the dialog the focus
        t.wait_text(ids.PORT_STATUS, "串口1已打开")
        self.desktop.key("ctrl+o")
        chooser = wait_for(lambda: next((w for w in t.windows() if w.name == "打开记录"), None), "the file chooser")
        self.desktop.type(path)
        self.desktop.key("Return")
        win = vs.viewer(t, "beside.dat")
        wait_for(lambda: "500 行数据" in vs.file_line(win), "the record read")
        self.assertFalse(desktop._alive(chooser))
        # The dialog goes on as before.
        self.assertTrue(desktop._alive(main))
        self.assertEqual(t.read(ids.PORT_STATUS), "串口1已打开")


if __name__ == "__main__":
    desktop.main()
