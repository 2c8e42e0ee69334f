"""One chapter of the user's guide and the commands of its code blocks, for the scripts that
check a chapter's figures against the runs they come from."""

import os
import sys

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "user-guide.md")


def chapter_text(heading, program):
    """The chapter under the level-2 heading, up to the next one; program names the caller in
    the message when the guide has no such chapter."""
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    if heading not in guide:
        sys.exit("%s: the guide has no chapter '%s'" % (program, heading))
    start = guide.index(heading)
    end = guide.find("\n## ", start + len(heading))
    return guide[start:end if end >= 0 else len(guide)]


def chapter_commands(chapter):
    """The commands of the chapter's code blocks, continuation lines joined, spaces squeezed."""
    commands, current = set(), ""
    for line in chapter.splitlines():
        if not line.startswith("    "):
            current = ""
            continue
        current += " " + line.strip()
        if current.endswith("\\"):
            current = current[:-1]
            continue
        commands.add(" ".join(current.split()))
        current = ""
    return commands
