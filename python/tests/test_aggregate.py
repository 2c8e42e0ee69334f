"""collect --aggregate's table, against statistics worked out by hand from a small results
table: n, mean, standard deviation and the 95% Student-t interval of each figure, the runs
without a value, and the varied values a row pools over."""

import csv
import io
import math

import pytest

from quillmarsh import aggregate

# Two varied values (stations, retry_limit), two or three seeds each. delay_s.mean is empty
# (null) in one run; of_due is missing from the runs of an older summary format; a text
# column has no statistics.
RESULTS = """\
run,stations,retry_limit,seed,delay_s.mean,delivery_ratio.of_due,stopped_before_window_end
a,10,1,1,0.5,0.25,False
b,10,1,2,0.7,0.5,False
c,10,1,3,,0.75,True
d,10,3,1,1.0,,False
e,10,3,2,2.0,,False
f,20,1,1,4.0,1.0,False
"""

T_975 = {1: 12.706204736174698, 2: 4.302652729749464, 3: 3.182446305284263,
         4: 2.7764451051977934}  # t(0.975, df), from tables


def interval(mean, sd, n):
    half = T_975[n - 1] * sd / math.sqrt(n)
    return mean - half, mean + half


def rows_of(text):
    return list(csv.DictReader(io.StringIO(text)))


@pytest.mark.parametrize("by, expected", [
    # One row per combination: (the row's values, runs, {figure: (n, mean, sd)}).
    (None, [
        ({"stations": "10", "retry_limit": "1"}, 3,
         {"delay_s.mean": (2, 0.6, math.sqrt(0.02)),  # (0.1² + 0.1²) / 1
          "delivery_ratio.of_due": (3, 0.5, 0.25)}),  # (0.25² + 0 + 0.25²) / 2
        ({"stations": "10", "retry_limit": "3"}, 2,
         {"delay_s.mean": (2, 1.5, math.sqrt(0.5)),  # (0.5² + 0.5²) / 1
          "delivery_ratio.of_due": (0, None, None)}),
        ({"stations": "20", "retry_limit": "1"}, 1,
         {"delay_s.mean": (1, 4.0, None), "delivery_ratio.of_due": (1, 1.0, None)}),
    ]),
    # Pooled over retry_limit: the rows of stations 10 together.
    (["stations"], [
        ({"stations": "10"}, 5,
         {"delay_s.mean": (4, 1.05, math.sqrt(1.33 / 3)),  # 0.55² + 0.35² + 0.05² + 0.95²
          "delivery_ratio.of_due": (3, 0.5, 0.25)}),
        ({"stations": "20"}, 1,
         {"delay_s.mean": (1, 4.0, None), "delivery_ratio.of_due": (1, 1.0, None)}),
    ]),
    # No group at all: every run in one row, pooled over both.
    ([], [
        ({}, 6, {"delay_s.mean": (5, 1.64, math.sqrt(8.292 / 4)),
                 "delivery_ratio.of_due": (4, 0.625, math.sqrt(0.3125 / 3))}),
    ]),
])
def test_statistics_against_a_hand_computation(by, expected):
    result = aggregate.aggregate_table(RESULTS, by)
    rows = rows_of(result.text)
    assert len(rows) == len(expected) == result.groups
    pooled = [d for d in ("stations", "retry_limit") if d not in (by if by is not None
                                                                 else ["stations",
                                                                       "retry_limit"])]
    assert list(result.pooled) == pooled
    for row, (values, runs, figures) in zip(rows, expected):
        assert {k: row[k] for k in values} == values
        assert row["pooled_over"] == " ".join(pooled)
        assert int(row["runs"]) == runs
        for figure, (n, mean, sd) in figures.items():
            assert int(row[f"{figure}.n"]) == n
            if mean is None:
                assert row[f"{figure}.mean"] == ""
            else:
                assert float(row[f"{figure}.mean"]) == pytest.approx(mean, rel=1e-12)
            if sd is None:  # below two values: no deviation, no interval
                for s in ("sd", "ci95_low", "ci95_high"):
                    assert row[f"{figure}.{s}"] == ""
                continue
            low, high = interval(mean, sd, n)
            assert float(row[f"{figure}.sd"]) == pytest.approx(sd, rel=1e-12)
            assert float(row[f"{figure}.ci95_low"]) == pytest.approx(low, rel=1e-9)
            assert float(row[f"{figure}.ci95_high"]) == pytest.approx(high, rel=1e-9)


def test_runs_without_a_value_and_text_columns_are_named():
    result = aggregate.aggregate_table(RESULTS)
    assert result.left_out == {"delay_s.mean": 1, "delivery_ratio.of_due": 2}
    assert result.not_numbers == ["stopped_before_window_end"]
    assert "stopped_before_window_end.n" not in result.text.splitlines()[0]
    lines = aggregate.aggregate_report(result, "aggregate.csv")
    assert lines[0].startswith("aggregate.csv: 3 row(s), one per stations x retry_limit, from "
                               "6 runs; each figure over the runs of its row: n")
    assert "95% Student-t interval" in lines[0]
    assert "  delay_s.mean: 1 of 6 runs" in lines
    assert "  delivery_ratio.of_due: 2 of 6 runs" in lines
    pooled = aggregate.aggregate_report(aggregate.aggregate_table(RESULTS, ["retry_limit"]),
                                        "a.csv")
    assert ("a.csv: pooled over stations (2 values: 10 20): a row's n, sd and interval are "
            "over the runs of every seed and every such value together") in pooled


@pytest.mark.parametrize("header, varied", [
    (["run", "stations", "retry_limit", "seed", "delay_s.mean"], ["stations", "retry_limit"]),
    (["run", "seed", "delay_s.mean"], []),
    (["run", "stations", "scenario_seed", "seed", "x"], ["stations"]),
    (["retry_limit", "seed", "format"], ["retry_limit"]),  # a table without run names
    (["a", "b"], None),  # no seed: not a table of collect
])
def test_varied_columns(header, varied):
    assert aggregate.varied_columns(header) == varied


@pytest.mark.parametrize("kept, pooled", [
    (["stations", "retry_limit"], []),
    (["stations", None], ["retry_limit"]),
    (["seed"], ["stations", "retry_limit"]),
    (["set.retry_limit"], ["stations"]),  # a header parameter by another of its names
    (["parameters.retry_limit", "stations"], []),
])
def test_pooled_dimensions(kept, pooled):
    assert aggregate.pooled_dimensions(["stations", "retry_limit"], kept) == pooled


def test_a_group_that_is_not_varied_is_refused():
    with pytest.raises(ValueError, match="'seed' is not a varied column"):
        aggregate.aggregate_table(RESULTS, ["seed"])
