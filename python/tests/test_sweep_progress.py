"""quillmarsh-sweep's progress line: the time left, from the wall times of the completed runs,
and the last line printed once."""

import pytest

from quillmarsh import sweep


class Clock:
    """A clock the test moves by hand."""

    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize("durations, running_ages, waiting, jobs, left", [
    ([], [], 10, 4, None),  # no run has completed: nothing to go by
    ([10.0] * 3, [], 5, 1, 50.0),
    ([2.0] * 8, [1.0] * 4, 8, 4, 5.0),  # the rest of the running runs counts too
    ([0.01] * 20 + [2.0] * 5, [], 10, 1, 20.0),  # the latest runs, not the quick first ones
    ([2.0], [0.5], 0, 4, 1.5),  # one run left keeps one core busy, not four
    ([2.0], [3.0], 0, 4, 0.0),  # a run that takes longer than the others
    ([1.0] * 5, [3.0, 0.5], 7, 1, 7 * 8 / 6 + 8 / 6 - 0.5),  # and makes the next ones longer
    ([1.0], [], 0, 2, 0.0),
])
def test_time_left(durations, running_ages, waiting, jobs, left):
    assert sweep.time_left(durations, running_ages, waiting, jobs) == pytest.approx(left)


def test_runs_that_cost_nothing_do_not_shorten_the_estimate():
    clock = Clock()
    progress = sweep.Progress("always", 20, 1, clock=clock)
    for i in range(10):  # left to another sweep at once
        progress.start(f"busy{i}")
        progress.finish(f"busy{i}", "busy")
    progress.start("failed")
    progress.finish("failed", "failed")
    progress.start("a")
    clock.now += 10
    progress.finish("a", "complete")
    progress.start("b")
    # 7 runs waiting and one just begun, each of them 10 s as the one completed took.
    assert progress.text().endswith("12/20 runs, 1 failed, 10 s, about 1 min 20 s left")


@pytest.mark.parametrize("runs", [1, 2, 3])
def test_the_last_line_is_printed_once(capsys, runs):
    clock = Clock()
    progress = sweep.Progress("always", runs, 2, clock=clock)
    for i in range(runs):  # as the sweep's loop goes: each outcome, then a line when due
        progress.start(str(i))
        clock.now += 1
        progress.finish(str(i), "complete")
        progress.show()
    progress.show(final=True)
    lines = capsys.readouterr().err.splitlines()
    assert lines[-1] == f"quillmarsh-sweep: {runs}/{runs} runs, 0 failed, {runs} s"
    assert len([line for line in lines if f"{runs}/{runs} runs" in line]) == 1
