"""The statistics of many runs: the mean of a figure over the seeds, its standard deviation and
the confidence interval of the mean from Student's t distribution, all from scipy.stats.

NaN stands for a run without the figure (a delay when nothing was delivered, a figure that an
older summary does not have): it is left out of the sample, so the count of values can be below
the count of runs.
"""

import dataclasses
import math

__all__ = ["LEVEL", "Sample", "sample_statistics", "t_quantile_975",
           "mean_confidence_interval"]

LEVEL = 0.95  # the confidence level of every interval the programs give


@dataclasses.dataclass(frozen=True)
class Sample:
    """A figure over a group of runs: n values (runs without one are left_out), their mean,
    standard deviation (n - 1 in the denominator) and the two-sided interval of the mean at
    level, mean -+ half_width with half_width = t((1 + level) / 2, n - 1) s / sqrt(n). The
    deviation and the interval are NaN below two values, the mean below one."""
    n: int
    left_out: int
    mean: float
    sd: float
    half_width: float
    level: float = LEVEL

    @property
    def low(self):
        return self.mean - self.half_width

    @property
    def high(self):
        return self.mean + self.half_width


def t_quantile(probability, df):
    """t(probability, df): the quantile of Student's t distribution with df >= 1 degrees of
    freedom."""
    if df < 1:
        raise ValueError("a t quantile needs at least one degree of freedom")
    # Imported here: only a sample of two or more values needs it, and scipy takes a while
    # to load.
    from scipy.stats import t
    return float(t.ppf(probability, df))


def t_quantile_975(df):
    """t(0.975, df): the two-sided 95% quantile of Student's t distribution with df >= 1
    degrees of freedom."""
    return t_quantile(0.975, df)


def sample_statistics(values, level=LEVEL):
    """The Sample of the values (floats, NaN for a run without the figure)."""
    finite = [v for v in values if not math.isnan(v)]
    n = len(finite)
    left_out = len(values) - n
    if n == 0:
        return Sample(0, left_out, math.nan, math.nan, math.nan, level)
    from scipy import stats
    mean = float(stats.tmean(finite))
    if n == 1:
        return Sample(1, left_out, mean, math.nan, math.nan, level)
    sd = float(stats.tstd(finite))
    half = t_quantile(0.5 + level / 2, n - 1) * float(stats.sem(finite))
    return Sample(n, left_out, mean, sd, half, level)


def mean_confidence_interval(values):
    """(n, mean, standard deviation, half width of the 95% interval) of the values that are
    not NaN; the deviation and the half width are NaN below two values, the mean below one."""
    s = sample_statistics(values)
    return s.n, s.mean, s.sd, s.half_width
