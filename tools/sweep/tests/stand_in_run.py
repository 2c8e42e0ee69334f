#!/usr/bin/env python3
"""A stand-in for quillmarsh-run while it is being written: the same command line, a summary in
the agreed format with figures made up from the inputs. Only for developing quillmarsh-sweep."""

import argparse
import hashlib
import json
import os
import sys

PARAMETERS = [
    ("area_width", "real", "600"), ("area_height", "real", "400"),
    ("max_path_loss", "real", "2000"), ("path_loss_factor", "real", "0.2"),
    ("data_rate", "int", "64"), ("buffer_size", "int", "65536"),
    ("routing_table_size", "int", "64"), ("route_lifetime", "real", "20"),
    ("discovery_attempts", "int", "10"), ("discovery_timeout", "real", "2"),
    ("reserved_integer", "int", "20"), ("retry_limit", "int", "5"),
    ("ack_timeout", "real", "0.05"), ("end_time", "real", "60"),
]


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"quillmarsh-run: {message}\n")
        sys.exit(2)


def main():
    p = Parser(prog="quillmarsh-run", add_help=False)
    p.add_argument("sim_file", nargs="?")
    p.add_argument("-p", "--path-loss")
    p.add_argument("-l", "--log")
    p.add_argument("-s", "--seed", type=int, default=1)
    p.add_argument("--end-time", type=float)
    p.add_argument("--set", action="append", default=[])
    p.add_argument("--summary")
    p.add_argument("--items")
    p.add_argument("--events")
    p.add_argument("--progress", default="auto")
    p.add_argument("-q", "--quiet", action="store_true")
    p.add_argument("-h", "--help", action="store_true")
    p.add_argument("--version", action="store_true")
    p.add_argument("--list-parameters", action="store_true")
    a = p.parse_args()
    if a.help:
        print("Usage: quillmarsh-run SIM_FILE [options]\n\n"
              "  -p, --path-loss FILE          a path loss file\n"
              "  -s, --seed N                  starting state\n"
              "      --end-time T              end time\n"
              "      --set NAME=VALUE          a header parameter\n"
              "  -l, --log FILE                the log\n"
              "      --summary FILE.json       the summary\n"
              "      --items FILE.csv          items\n"
              "      --events FILE.csv         events\n"
              "      --progress auto|always|never\n"
              "  -q, --quiet                   quiet\n"
              "  -h, --help                    help\n"
              "      --version                 version\n"
              "      --list-parameters         parameters\n")
        return 0
    if a.list_parameters:
        for name, kind, default in PARAMETERS:
            print(name, kind, default)
        return 0
    if a.sim_file is None:
        p.error("no simulation file")
    sets = {}
    names = {name for name, _, _ in PARAMETERS}
    for item in a.set:
        name, _, value = item.partition("=")
        if name not in names:
            p.error(f"--set: no header parameter named '{name}'")
        sets[name] = value
    try:
        data = open(a.sim_file, "rb").read()
    except OSError as e:
        sys.stderr.write(f"quillmarsh-run: cannot read '{a.sim_file}': {e.strerror}\n")
        return 1
    if os.environ.get("STAND_IN_FAIL") and os.environ["STAND_IN_FAIL"] in sets.values():
        sys.stderr.write("quillmarsh-run: told to fail\n")
        return 1
    digest = hashlib.sha256(data + json.dumps(sets, sort_keys=True).encode()
                            + str(a.seed).encode()).digest()
    ratio = digest[0] / 255
    if a.summary:
        text = (
            '{\n  "format": "quillmarsh-run-summary",\n  "format_version": 1,\n'
            '  "program": "quillmarsh-run",\n  "version": "1.1.2",\n  "status": "complete",\n'
            f'  "simulated_time": {60.0!r},\n'
            f'  "inputs": {{"simulation_file": {{"path": {json.dumps(a.sim_file)}, '
            f'"sha256": "{hashlib.sha256(data).hexdigest()}"}}, "path_loss_file": null}},\n'
            f'  "seed": {a.seed},\n  "set": {json.dumps(sets)},\n'
            '  "parameters": {"area_width": 600.0},\n'
            '  "end_time": 60.0,\n  "steps": 10, "log_events": 20,\n'
            '  "wall_time_s": 0.0123,\n'
            f'  "delivery_ratio": {{"of_scheduled": {ratio:.17g}, "of_issued": null}},\n'
            f'  "goodput_bps": {digest[1] * 1000.5:.17g}\n}}\n')
        tmp = a.summary + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, a.summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
