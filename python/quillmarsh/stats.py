"""The statistics of many runs: the mean of a figure over the seeds and its 95% confidence
interval from Student's t distribution.

NaN stands for a run without the figure (a delay when nothing was delivered): it is left out
of the sample, so the count of values can be below the count of runs.
"""

import math

__all__ = ["t_quantile_975", "mean_confidence_interval"]


def t_quantile_975(df):
    """t(0.975, df): the two-sided 95% quantile of Student's t distribution with df >= 1
    degrees of freedom."""
    if df < 1:
        raise ValueError("a t quantile needs at least one degree of freedom")
    # Imported here: only a sample of two or more values needs it, and scipy takes a while
    # to load.
    from scipy.stats import t
    return float(t.ppf(0.975, df))


def mean_confidence_interval(values):
    """(n, mean, standard deviation, half width of the 95% interval) of the values that are
    not NaN; the deviation and the half width are NaN below two values, the mean below one."""
    finite = [v for v in values if not math.isnan(v)]
    n = len(finite)
    if n == 0:
        return 0, math.nan, math.nan, math.nan
    mean = math.fsum(finite) / n
    if n == 1:
        return 1, mean, math.nan, math.nan
    sd = math.sqrt(math.fsum((v - mean) ** 2 for v in finite) / (n - 1))
    return n, mean, sd, t_quantile_975(n - 1) * sd / math.sqrt(n)
