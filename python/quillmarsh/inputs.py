"""What every part of quillmarsh-sweep shares: the program's name in its messages and its exit
statuses, the error that refuses a study or a command line, control characters, and reads that
are bounded and refuse what is no regular file."""

import re

from . import files

PROGRAM = "quillmarsh-sweep"
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


class StudyError(Exception):
    """A problem with the study file or the command line; nothing has run."""


def fail(message):
    raise StudyError(message)


CONTROL = re.compile(r"[\x00-\x1f\x7f]")  # C0 and DEL: what could end a line or a string


def escaped(text):
    """Text with every control character written as an escape (\\n, \\x00), so that a message
    that quotes it stays one line."""
    return CONTROL.sub(lambda m: repr(m.group())[1:-1], text)


def control_character(text):
    """The first control character of text as U+XXXX, or None."""
    match = CONTROL.search(text)
    return None if match is None else f"U+{ord(match.group()):04X}"


def read_bounded(path, limit, what):
    """A regular file's bytes, at most limit of them: a FIFO or a device is refused instead of
    waited on or read without end."""
    try:
        f = files.open_regular(path)
    except files.NotRegularFile:
        fail(f"cannot read {what} '{path}': not a regular file")
    except OSError as e:
        fail(f"cannot read {what} '{path}': {e.strerror}")
    with f:
        try:
            data = f.read(limit + 1)
        except OSError as e:
            fail(f"cannot read {what} '{path}': {e.strerror}")
    if len(data) > limit:
        fail(f"cannot read {what} '{path}': larger than {limit} bytes")
    return data
