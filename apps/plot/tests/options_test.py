#!/usr/bin/env python3
"""Tests of how quillmarsh-plot's pictures look: labels, title, log axes, size, resolution,
legend place and style file. The effects are read from the matplotlib figures that the package
draws (quillmarsh.plot.draw keeps them open) and from the files' headers; bad values through
the program itself.

  options_test.py --plot PROGRAM [unittest options]
"""

import argparse
import contextlib
import importlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "data", "run")
RESULTS = os.path.join(HERE, "data", "results.csv")
OPTIONS = argparse.Namespace(plot=None)
PICTURES = ["topology", "delivery-ratio", "delay-over-time", "delay-cdf", "status"]
TIME_PICTURES = ["delivery-ratio", "delay-over-time"]


def run_args(out, *extra):
    return ["run", "--sim", os.path.join(RUN, "sim.txt"), "--summary",
            os.path.join(RUN, "summary.json"), "--items", os.path.join(RUN, "items.csv"),
            "--events", os.path.join(RUN, "events.csv"), "--out", out, "--format", "png",
            *extra]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def write_items(path, delays):
    """An items file of delivered packets with the given delays, one every second."""
    with open(os.path.join(RUN, "items.csv"), encoding="utf-8") as f:
        header = f.readline()
    with open(path, "w", encoding="utf-8") as f:
        f.write(header)
        for k, delay in enumerate(delays):
            f.write(f"0,1,{k},512,{k},1,1,{k},{k + delay!r},{delay!r},1\n")


class Drawn(unittest.TestCase):
    """Base: draws in-process from the package beside the program."""

    def setUp(self):
        package = os.path.join(os.path.dirname(OPTIONS.plot), "python")
        sys.path.insert(0, package)
        self.addCleanup(sys.path.remove, package)
        self.plot = importlib.import_module("quillmarsh.plot")
        self.appearance = importlib.import_module("quillmarsh.appearance")
        self.work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, self.work)

    def draw(self, args):
        """The figures of a command line by name, and what it wrote on standard error."""
        parsed = self.plot.build_parser().parse_args(args)
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            out = self.plot.draw(parsed, keep=True)
        import matplotlib.pyplot as plt
        for fig in out.figures.values():
            self.addCleanup(plt.close, fig)
        return out, errors.getvalue()

    def axes(self, out, name):
        return out.figures[name].axes[0]


class EachOption(Drawn):
    def test_each_option_on_every_picture(self):
        """Each option's effect on the pictures it applies to, and none on the others."""
        linear = {name: ("linear", "linear") for name in PICTURES}
        logx = dict(linear, **{n: ("log", "linear") for n in TIME_PICTURES + ["delay-cdf"]})
        logy = dict(linear, **{n: ("linear", "log") for n in PICTURES if n != "topology"})
        cases = [
            ([], {}, linear),
            (["--xlabel", "Time (min)", "--ylabel", "Share", "--logx"],
             {"xlabel": "Time (min)", "ylabel": "Share"}, logx),
            (["--title", "Run A", "--logy"], {"title": "Run A"}, logy),
        ]
        for extra, texts, scales in cases:
            with self.subTest(extra=extra):
                out, _ = self.draw(run_args(os.path.join(self.work, "o"), *extra))
                self.assertEqual(sorted(PICTURES), sorted(out.figures))
                for name in PICTURES:
                    ax = self.axes(out, name)
                    self.assertEqual(scales[name], (ax.get_xscale(), ax.get_yscale()), name)
                    for key, value in texts.items():
                        self.assertEqual(value, getattr(ax, f"get_{key}")(), name)
                    if not texts:  # the labels of the table, never a raw key
                        self.assertNotIn("_", ax.get_xlabel() + ax.get_ylabel(), name)
                    if scales[name][0] == "log":
                        self.assertGreater(ax.get_xlim()[0], 0, name)

    def test_sweep_labels_and_log_axes(self):
        out, _ = self.draw(["sweep", RESULTS, "--x", "retry_limit", "--y", "delay_s.mean",
                            "--by", "seed", "--out", self.work, "--format", "png", "--logy"])
        ax = self.axes(out, "delay_s.mean-vs-retry_limit-by-seed")
        self.assertEqual(("Retry limit (transmissions)", "Mean end-to-end delay (s)"),
                         (ax.get_xlabel(), ax.get_ylabel()))
        self.assertTrue(ax.get_title().startswith("Mean end-to-end delay against retry limit"))
        self.assertEqual(("linear", "log"), (ax.get_xscale(), ax.get_yscale()))
        self.assertEqual(["Seed = 1", "Seed = 2", "Seed = 3"],
                         [t.get_text() for t in ax.get_legend().get_texts()])

    def test_sweep_title_reads_as_a_sentence(self):
        """The title's words are the axes' words, the user's where given, the second one lowered
        inside the sentence unless it is an acronym."""
        cases = [
            ("retry_limit", "delay_s.mean", [], "Mean end-to-end delay against retry limit"),
            ("retry_limit", "delivery_ratio.of_scheduled", [],
             "Delivery ratio (delivered / scheduled) against retry limit"),
            ("seed", "goodput_bps", ["--pool", "retry_limit"], "Goodput against seed"),
            ("retry_limit", "delay_s.mean", ["--xlabel", "Retries allowed"],
             "Mean end-to-end delay against retries allowed"),
            ("retry_limit", "delay_s.mean", ["--ylabel", "Delay (ms)", "--xlabel", "ARQ limit"],
             "Delay (ms) against ARQ limit"),
            ("retry_limit", "delay_s.mean", ["--xlabel", "N"], "Mean end-to-end delay against N"),
            ("retry_limit", "delay_s.mean", ["--xlabel", "log2 of the limit"],
             "Mean end-to-end delay against log2 of the limit"),
        ]
        for x, y, extra, expected in cases:
            with self.subTest(x=x, y=y, extra=extra):
                out, _ = self.draw(["sweep", RESULTS, "--x", x, "--y", y, "--out", self.work,
                                    "--format", "png", *extra])
                title = self.axes(out, f"{y}-vs-{x}").get_title()
                self.assertEqual(expected, title.split("\n")[0])

    def test_many_stations_stay_readable(self):
        """500 stations: small markers, and their ids only when asked for."""
        sim = os.path.join(self.work, "many.txt")
        with open(sim, "w", encoding="utf-8") as f:
            f.write("600 400 500\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 30\n\n")
            for k in range(500):
                f.write(f"{k} {(k * 37) % 600} {(k * 91) % 400} 0 {k % 2}\n")
        for extra, texts in (([], 0), (["--labels"], 500)):
            with self.subTest(extra=extra):
                out, _ = self.draw(["run", "--sim", sim, "--out", self.work, "--format", "png",
                                    *extra])
                ax = self.axes(out, "topology")
                self.assertEqual(texts, len(ax.texts))
                sizes = [size for c in ax.collections for size in c.get_sizes()]
                self.assertTrue(sizes)
                self.assertLessEqual(max(sizes), 36 * 60 / 500)

    def test_size_and_dpi_are_the_files(self):
        out, _ = self.draw(run_args(self.work, "--size", "3.5,2.5", "--dpi", "200"))
        for name in PICTURES:
            with self.subTest(name=name):
                self.assertEqual([3.5, 2.5], list(out.figures[name].get_size_inches()))
                self.assertEqual((700, 500), png_size(os.path.join(self.work, name + ".png")))

    def test_style_file(self):
        style = os.path.join(self.work, "paper.mplstyle")
        with open(style, "w", encoding="utf-8") as f:
            f.write("axes.facecolor: 0.9\nfont.size: 7\n")
        out, _ = self.draw(run_args(os.path.join(self.work, "o"), "--style", style))
        for name in PICTURES:
            with self.subTest(name=name):
                ax = self.axes(out, name)
                self.assertEqual((0.9, 0.9, 0.9, 1.0), tuple(ax.get_facecolor()))
                self.assertEqual(7, ax.xaxis.label.get_fontsize())
        # The style holds for the command only.
        import matplotlib
        self.assertNotEqual("0.9", str(matplotlib.rcParams["axes.facecolor"]))

    def test_data_tables_do_not_change_with_the_options(self):
        plain, styled = os.path.join(self.work, "plain"), os.path.join(self.work, "styled")
        style = os.path.join(self.work, "s.mplstyle")
        with open(style, "w", encoding="utf-8") as f:
            f.write("lines.linewidth: 3\n")
        for out, extra in ((plain, []), (styled, ["--xlabel", "x", "--ylabel", "y",
                                                  "--title", "t", "--logx", "--logy",
                                                  "--size", "4,3", "--dpi", "90",
                                                  "--legend", "outside", "--style", style])):
            result = subprocess.run([OPTIONS.plot, *run_args(out, "--data", *extra)],
                                    capture_output=True, text=True, check=False)
            self.assertEqual(0, result.returncode, result.stderr)
        tables = sorted(n for n in os.listdir(plain) if n.endswith(".csv"))
        self.assertEqual(6, len(tables))
        self.assertEqual(tables, sorted(n for n in os.listdir(styled) if n.endswith(".csv")))
        for name in tables:
            with open(os.path.join(plain, name), "rb") as a, \
                    open(os.path.join(styled, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


class LegendPlace(Drawn):
    def covered(self, ax):
        """Whether the legend covers a point, a bar or a line of the axes: worked out here
        from the display coordinates of the data, apart from the program's own check."""
        import matplotlib.collections
        fig = ax.figure
        fig.canvas.draw()
        box = ax.get_legend().get_window_extent(fig.canvas.get_renderer())
        for patch in ax.patches:  # bars
            if patch.get_fill() and patch.get_data_transform() == ax.transData and \
                    patch.get_window_extent().overlaps(box):
                return True
        for c in ax.collections:
            if isinstance(c, matplotlib.collections.PathCollection):
                if box.count_contains(c.get_offset_transform().transform(c.get_offsets())):
                    return True
        for line in ax.lines:
            if line.get_transform() == ax.transData and len(line.get_xydata()):
                if box.count_contains(line.get_transform().transform(line.get_xydata())):
                    return True
        return False

    def test_best_would_cover_data_and_the_default_does_not(self):
        """The delivery ratio of the hand-made run is 1 or 0 in every bin, from end to end:
        wherever matplotlib puts the legend inside, it covers a bar or a point."""
        items = os.path.join(self.work, "items.csv")
        write_items(items, [0.5] * 20)  # everything delivered
        best, _ = self.draw(["run", "--items", items, "--out", self.work, "--format", "png",
                             "--legend", "best"])
        ax = self.axes(best, "delivery-ratio")
        self.assertTrue(self.covered(ax))
        out, _ = self.draw(run_args(os.path.join(self.work, "auto")))
        for name in PICTURES:
            with self.subTest(name=name):
                ax = self.axes(out, name)
                self.assertIsNotNone(ax.get_legend())
                self.assertFalse(self.covered(ax), name)
                self.assertFalse(self.appearance.legend_covers_data(ax, ax.get_legend()), name)
        # The moved legend is right of the axes.
        fig = self.axes(out, "delivery-ratio").figure
        ax = fig.axes[0]
        legend_box = ax.get_legend().get_window_extent(fig.canvas.get_renderer())
        self.assertGreaterEqual(legend_box.x0, ax.get_window_extent().x1)

    def test_places(self):
        for place in ("outside", "best", "none"):
            with self.subTest(place=place):
                out, _ = self.draw(run_args(os.path.join(self.work, place), "--legend", place))
                for name in PICTURES:
                    ax = self.axes(out, name)
                    legend = ax.get_legend()
                    if place == "none":
                        self.assertIsNone(legend, name)
                        continue
                    ax.figure.canvas.draw()
                    box = legend.get_window_extent(ax.figure.canvas.get_renderer())
                    inside = ax.get_window_extent().contains(box.x0 + 1, box.y0 + 1)
                    self.assertEqual(place == "best", inside, name)


class DelayAxis(Drawn):
    def test_log_axis_for_a_long_tail(self):
        light = [0.1 + 0.01 * k for k in range(50)]  # p99 / p50 about 1.4
        heavy = [0.01] * 90 + [0.02] * 8 + [3.0, 5.0]  # p99 / p50 = 300
        cases = [("light", light, [], "linear", False),
                 ("heavy", heavy, [], "log", True),
                 ("heavy, --no-logx", heavy, ["--no-logx"], "linear", False),
                 ("light, --logx", light, ["--logx"], "log", False),
                 ("a zero delay", [0.0] + heavy, [], "linear", False)]
        for name, delays, extra, scale, noted in cases:
            with self.subTest(name):
                items = os.path.join(self.work, "items.csv")
                write_items(items, delays)
                out, errors = self.draw(["run", "--items", items, "--out", self.work,
                                         "--format", "png", *extra])
                ax = self.axes(out, "delay-cdf")
                self.assertEqual(scale, ax.get_xscale())
                self.assertEqual(noted, "logarithmic delay axis" in errors, errors)
                self.assertEqual(noted, "logarithmic delay axis" in ax.get_title())
                if scale == "log":
                    self.assertGreater(ax.get_xlim()[0], 0)
                    self.assertLessEqual(ax.get_xlim()[0], min(d for d in delays if d > 0))


class BadValues(Drawn):
    CASES = [(["--size", "0,2"], 2, "--size: expected a width and a height above 0"),
             (["--size", "3"], 2, "--size: expected W,H in inches"),
             (["--size", "a,b"], 2, "--size: expected W,H in inches"),
             (["--size", "nan,2"], 2, "--size: expected a width and a height"),
             (["--dpi", "0"], 2, "--dpi: expected 10 to 2400 dots per inch"),
             (["--dpi", "many"], 2, "--dpi: expected a number of dots per inch"),
             (["--legend", "left"], 2, "--legend: invalid choice: 'left'"),
             (["--size", "90,90", "--dpi", "2400"], 2, "more than 30000 pixels a side"),
             (["--style", "{missing}"], 1, "cannot read the style file {missing}"),
             (["--style", "{work}"], 1, "cannot read the style file {work}"),
             (["--style", "{bad}"], 1, "the style file {bad} is not a matplotlib style: Bad "
                                       "key axes.facecolour")]

    def cases(self):
        names = {"work": self.work, "missing": os.path.join(self.work, "missing.mplstyle"),
                 "bad": os.path.join(self.work, "bad.mplstyle")}
        with open(names["bad"], "w", encoding="utf-8") as f:
            f.write("axes.facecolour: red\n")
        for extra, status, message in self.CASES:
            yield [a.format(**names) for a in extra], status, message.format(**names)

    def test_refused(self):
        """Each bad value on both commands, as main reports it: status 2 for a usage error,
        1 for a style file that cannot be used; nothing is written."""
        out = os.path.join(self.work, "out")
        commands = {"run": run_args(out), "sweep": ["sweep", RESULTS, "--x", "retry_limit",
                                                    "--y", "delay_s.mean", "--out", out]}
        for extra, status, message in self.cases():
            for command, args in commands.items():
                with self.subTest(extra=extra, command=command):
                    errors = io.StringIO()
                    with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(
                            io.StringIO()):
                        try:
                            got = self.plot.main(args + extra)
                        except SystemExit as stop:  # argparse's own refusals
                            got = stop.code
                    self.assertEqual(status, got, errors.getvalue())
                    lines = errors.getvalue().splitlines()
                    self.assertIn(message, lines[-1])
                    if status == 1:  # one line, as the program's other input errors
                        self.assertEqual(1, len(lines), lines)
                    self.assertFalse(os.path.exists(out))

    def test_the_program_refuses_them_too(self):
        for extra, status, message in list(self.cases())[6::4]:
            with self.subTest(extra=extra):
                out = os.path.join(self.work, "out")
                result = subprocess.run([OPTIONS.plot, *run_args(out), *extra],
                                        capture_output=True, text=True, check=False)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertIn(message, result.stderr.splitlines()[-1])
                self.assertFalse(os.path.exists(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plot", required=True, help="the quillmarsh-plot program")
    options, rest = parser.parse_known_args()
    OPTIONS.plot = os.path.abspath(options.plot)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
