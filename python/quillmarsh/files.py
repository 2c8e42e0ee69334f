"""Opening an input without waiting on it: a FIFO may never end and a device never does, so
only a regular file is read."""

import os
import stat


class InputError(Exception):
    """An input that cannot be read or is not what it should be."""


class NotRegularFile(OSError):
    """The name is something other than a regular file; is_dir says whether it is a folder."""

    def __init__(self, path, is_dir):
        super().__init__(f"{path}: not a regular file")
        self.is_dir = is_dir


def open_regular(path):
    """The file opened for reading in binary. A FIFO is opened without waiting for a writer and
    refused with the rest; OSError when the name cannot be opened, NotRegularFile when it is
    no regular file."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise NotRegularFile(path, stat.S_ISDIR(mode))
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise
