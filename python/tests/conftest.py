"""Options of the quillmarsh package's tests: the programs to compare with and the source tree."""

from pathlib import Path

import pytest


def pytest_addoption(parser):
    parser.addoption("--quillmarsh", required=True, help="the quillmarsh program")
    parser.addoption("--quillmarsh-run", required=True, help="the quillmarsh-run program")
    parser.addoption("--source-dir", required=True, help="the source tree's root")


@pytest.fixture(scope="session")
def programs(request):
    class Programs:
        quillmarsh = Path(request.config.getoption("--quillmarsh"))
        run = Path(request.config.getoption("--quillmarsh-run"))
        source = Path(request.config.getoption("--source-dir"))
        gen = Path(request.config.getoption("--quillmarsh-run")).with_name("quillmarsh-gen")
    return Programs
