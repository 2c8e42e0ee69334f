"""How quillmarsh-plot's pictures look, as the user chose: labels, title, log axes, size,
resolution, where the legend goes and a matplotlib style file; and the placing of a legend
where it covers no data.

The choices are known without matplotlib, so that quillmarsh-plot --help works without it;
drawing needs it.
"""

import dataclasses
import importlib
import logging
import warnings

from ._lazy import LazyModule


def _matplotlib_parts():
    for name in ("matplotlib.collections", "matplotlib.lines", "matplotlib.style",
                 "matplotlib.text"):
        importlib.import_module(name)


# Imported on first use; quillmarsh.plot says what is missing once the command line is read.
matplotlib = LazyModule("matplotlib", _matplotlib_parts)

LEGEND_PLACES = ("auto", "best", "outside", "none")
# What the pictures look like before a style file: a style file's settings win over these.
# Sizes relative to font.size, so that a style's font size carries through.
BASE_STYLE = {"figure.dpi": 110, "axes.titlesize": "large", "legend.fontsize": "small",
              "legend.title_fontsize": "small"}
# A legend this close to a data point (in points) covers it: a marker has a size.
LEGEND_CLEARANCE_PT = 3.0


class StyleError(Exception):
    """A style file that cannot be read or holds lines that matplotlib does not take."""


@dataclasses.dataclass
class Appearance:
    """The choices of the command line: None (or "auto") leaves a choice to the picture."""
    xlabel: str = None
    ylabel: str = None
    title: str = None
    logx: bool = None  # None: the picture's own choice (linear, but for a long-tailed CDF)
    logy: bool = None
    size: tuple = None  # (width, height) in inches: the file is that size
    dpi: float = None
    legend: str = "auto"
    style: str = None  # a matplotlib style file


class _Caught(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def appearance_check_style(path):
    """Reads a style file as matplotlib will, and raises StyleError on a file that cannot be
    read or on a line that matplotlib would only warn about and leave out."""
    caught = _Caught()
    log = logging.getLogger("matplotlib")
    log.addHandler(caught)
    try:
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            try:
                matplotlib.rc_params_from_file(path, use_default_template=False)
            except (OSError, UnicodeDecodeError) as error:
                raise StyleError(f"cannot read the style file {path}: "
                                 f"{getattr(error, 'strerror', None) or error}") from error
    finally:
        log.removeHandler(caught)
    for message in caught.messages + [str(w.message) for w in warned]:
        # matplotlib's first line names the key and the line; the rest is advice.
        first = message.strip().splitlines()[0] if message.strip() else message
        raise StyleError(f"the style file {path} is not a matplotlib style: {first}")


def appearance_context(appearance):
    """The rc settings of the pictures: the base style, then the user's style file."""
    styles = [BASE_STYLE] + ([appearance.style] if appearance.style else [])
    return matplotlib.style.context(styles)


def appearance_figure(plt, appearance, width, height):
    """A new figure of the picture's size, or of the chosen one."""
    size = appearance.size or (width, height)
    return plt.figure(figsize=size, layout="constrained")


def appearance_save_options(appearance):
    """savefig's options: a chosen size is the file's size; else the picture is cut to what
    it draws."""
    options = {"dpi": appearance.dpi if appearance.dpi else "figure"}
    if appearance.size:
        options.update(bbox_inches=None)
    else:
        options.update(bbox_inches="tight", pad_inches=0.1)
    return options


def _positive_limits(ax, axis, floor):
    low, high = ax.get_xlim() if axis == "x" else ax.get_ylim()
    if low > 0 or floor is None or not floor > 0:
        return
    low, high = floor / 1.25, max(high, floor * 1.25)
    (ax.set_xlim if axis == "x" else ax.set_ylim)(low, high)


def appearance_finish(ax, appearance, xlabel, ylabel, title, *, log_axes="xy", floor=(None,
                                                                                     None),
                      legend=None):
    """Labels, title and scales of a picture, the user's where given; then its legend (the
    options of Axes.legend, None for no legend). log_axes: the axes that may be logarithmic;
    floor: the smallest positive value of the data along x and y, where a log axis starts
    when the picture's own limits reach 0 or below."""
    ax.set_xlabel(appearance.xlabel if appearance.xlabel is not None else xlabel)
    ax.set_ylabel(appearance.ylabel if appearance.ylabel is not None else ylabel)
    ax.set_title(appearance.title if appearance.title is not None else title)
    for axis, chosen, lowest in (("x", appearance.logx, floor[0]),
                                 ("y", appearance.logy, floor[1])):
        if chosen and axis in log_axes:
            (ax.set_xscale if axis == "x" else ax.set_yscale)("log")
            _positive_limits(ax, axis, lowest)
    if legend is not None:
        appearance_legend(ax, appearance, **legend)


def appearance_legend(ax, appearance, **options):
    """Places the legend as chosen; "auto" inside the axes where matplotlib finds room for it
    and outside them, right of the axes, when it would cover any data there."""
    place = appearance.legend
    if place == "none":
        return None
    if place == "outside":
        return _outside(ax, options)
    legend = ax.legend(loc="best", **options)
    if place == "auto" and legend_covers_data(ax, legend):
        legend.remove()
        legend = _outside(ax, options)
    return legend


def _outside(ax, options):
    return ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0,
                     **options)


def data_artists(ax):
    """The artists of an axes that show data: those drawn in data coordinates (not a line or
    band across the whole axes, such as a mark of a time or of a mean), and the texts."""
    for artist in list(ax.lines) + list(ax.patches) + list(ax.collections):
        if isinstance(artist, matplotlib.collections.Collection):
            if artist.get_offsets() is not None and len(artist.get_offsets()) and \
                    artist.get_offset_transform() == ax.transData:
                yield artist
            elif artist.get_transform() == ax.transData:
                yield artist
        elif isinstance(artist, matplotlib.lines.Line2D):
            if artist.get_transform() == ax.transData:
                yield artist
        elif artist.get_data_transform() == ax.transData:
            yield artist
    yield from ax.texts


def legend_covers_data(ax, legend):
    """Whether a legend, as the figure is drawn now, covers a data point, a line, a bar or a
    text of the axes (in display coordinates)."""
    figure = ax.figure
    figure.draw_without_rendering()  # lays the figure out, the legend placed
    renderer = figure.canvas.get_renderer()
    pad = LEGEND_CLEARANCE_PT * figure.dpi / 72.0
    box = legend.get_window_extent(renderer).padded(pad)
    for artist in data_artists(ax):
        if not artist.get_visible():
            continue
        if isinstance(artist, matplotlib.text.Text):
            if artist.get_text() and artist.get_window_extent(renderer).overlaps(box):
                return True
        elif isinstance(artist, matplotlib.collections.LineCollection):
            transform = artist.get_transform()
            if any(transform.transform_path(p).intersects_bbox(box, filled=False)
                   for p in artist.get_paths()):
                return True
        elif isinstance(artist, matplotlib.collections.Collection):
            points = artist.get_offset_transform().transform(artist.get_offsets())
            if box.count_contains(points):
                return True
        elif isinstance(artist, matplotlib.lines.Line2D):
            path = artist.get_transform().transform_path(artist.get_path())
            if len(path.vertices) == 0:
                continue
            if box.count_contains(path.vertices):
                return True
            if artist.get_linestyle() not in ("None", "", " ") and \
                    path.intersects_bbox(box, filled=False):
                return True
        else:  # a bar, the frame of an area
            path = artist.get_transform().transform_path(artist.get_path())
            if path.intersects_bbox(box, filled=artist.get_fill()):
                return True
    return False

