"""quillmarsh.labels: every figure of a summary, every header parameter and every quillmarsh-gen
option that a study varies has its own label, with the unit of quillmarsh.formats."""

import json
import subprocess

import pytest

from quillmarsh import formats, labels

from cases import EXAMPLES

# Options of quillmarsh-gen that are not values of a run.
COMMAND_OPTIONS = {"help", "version", "list-options", "check", "output"}
PROVENANCE = {"format", "program", "version", "status", "seed"}


def summary_figures(programs, tmp_path):
    summary = tmp_path / "s.json"
    subprocess.run([programs.run, EXAMPLES / "chain.txt", "--summary", summary], check=True)
    flat = formats.flatten(json.loads(summary.read_text()))
    return [name for name in flat if name.split(".")[0] not in PROVENANCE
            and not name.startswith(("inputs.", "set.", "parameters."))]


def test_every_figure_parameter_and_option_has_a_label(programs, tmp_path):
    names = (summary_figures(programs, tmp_path) + list(formats.PARAMETER_UNITS)
             + [o for o in formats.GENERATOR_OPTION_UNITS if o not in COMMAND_OPTIONS])
    assert "delivery_ratio.of_due" in names
    missing = [name for name in names if name not in labels.LABELS]
    assert missing == []
    for name in names:
        text, unit_of = labels.LABELS[name]
        assert text and text[0].isupper(), name
        # The unit shown is the one of the formats, unless the words already name it.
        unit = labels.unit(unit_of) if unit_of != labels.NO_UNIT else None
        assert labels.label(name) in (text, f"{text} ({unit})"), name
        if unit and labels.label(name) == text:
            assert unit.lower() in text.lower(), name


@pytest.mark.parametrize("name, label", [
    ("delivery_ratio.of_due", "Delivery ratio (delivered / due)"),
    ("delivery_ratio.of_scheduled", "Delivery ratio (delivered / scheduled)"),
    ("goodput_bps", "Goodput (bit/s)"),
    ("delay_s.mean", "Mean end-to-end delay (s)"),
    ("retry_limit", "Retry limit (transmissions)"),
    ("set.data_rate", "Data rate (1024 bytes/s)"),
    ("parameters.area_width", "Area width (length units)"),
    ("max-speed", "Largest speed (length units/s)"),
    ("stations", "Stations"),
    ("scheduling.issued.count", "Issued packets"),
    ("scheduling.issued.bytes", "Issued payload bytes"),
    ("packet_types.data.bytes", "Data bytes on air"),
    ("transmissions.collision.count", "Transmissions lost in a collision"),
    ("routing_overhead.control.transmissions.count", "Control packets put on air"),
    ("routing_overhead.control.received.bytes", "Bytes on air of the control packets received"),
    ("routing_overhead.transmissions_per_delivered.count",
     "Control transmissions per delivered Data packet"),
    ("routing_overhead.per_delivered.count", "Control packets received per delivered Data packet"),
    ("scheduled_time", "Scheduled time of the packet (s)"),
    ("x_from_centre", "x, from the centre of the area (length units)"),
    ("seed", "Seed"),
    # No entry: the name's own words, with the unit of its first key when there is one.
    ("queue.full_at_start", "Queue: full at start"),
    ("delay_s.p95", "Delay: p95 (s)"),
    ("scheduling.dropped.bytes", "Scheduling: dropped: bytes (payload bytes)"),
    ("no_such_figure", "No such figure"),
    ("run", "Run"),
    ("", ""),
])
def test_labels(name, label):
    assert labels.label(name) == label


@pytest.mark.parametrize("words, inside", [
    ("Retry limit", "retry limit"),
    ("Largest speed (length units/s)", "largest speed (length units/s)"),
    ("Delivery ratio (delivered / due)", "delivery ratio (delivered / due)"),
    ("CPU time (s)", "CPU time (s)"),
    ("SNR", "SNR"),
    ("N", "N"),
    ("x, from the centre", "x, from the centre"),
    ("Ack timeout", "ack timeout"),
    ("IPv6 hops", "IPv6 hops"),
    ("", ""),
])
def test_in_sentence_lowers_all_but_acronyms(words, inside):
    assert labels.in_sentence(words) == inside


def test_text_leaves_the_unit_out():
    assert labels.text("goodput_bps") == "Goodput"
    assert labels.text("set.retry_limit") == "Retry limit"
