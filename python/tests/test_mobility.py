"""Simulation(mobility=...): a velocity plan as quillmarsh-run --mobility applies it."""

import subprocess

import pytest

import quillmarsh

from cases import EXAMPLES

# two_stations.txt: station 1 rests 50 from station 0 (range 100), which sends it one packet
# at 1.5 s. Off at 200 units/s from 0.5 s and stopped at 1.25 s, it stands 200 away by then.
PLAN = "# station 1 leaves\n0.5 1 200 0\n1.25 1 0 0\n"


def test_the_plan_gives_the_run_of_quillmarsh_run(programs, tmp_path):
    plan = tmp_path / "plan.txt"
    plan.write_text(PLAN)
    with quillmarsh.Simulation(EXAMPLES / "two_stations.txt", mobility=plan) as sim:
        sim.run()
        items = sim.items()
        x = sim.stations.set_index("id")["x"]
    assert items["delivered"].sum() == 0
    assert x[1] == 0.0  # -150 + 200 x 0.75
    subprocess.run([programs.run, EXAMPLES / "two_stations.txt", "-q", "--mobility", plan,
                    "--items", tmp_path / "items.csv"], check=True)
    with quillmarsh.Simulation(EXAMPLES / "two_stations.txt", mobility=plan) as sim:
        sim.run()
        assert sim._items_csv() == (tmp_path / "items.csv").read_bytes()
    with quillmarsh.Simulation(EXAMPLES / "two_stations.txt") as sim:
        sim.run()
        assert sim.items()["delivered"].sum() == 1


@pytest.mark.parametrize("text, line, message", [
    ("1 0 1\n", 1, "expected 4 fields (time station vx vy), found 3"),
    ("\n# c\n1 7 0 0\n", 3, "station 7 is not in the scenario"),
    ("2 1 0 0\n1 1 0 0\n", 2, "the time 1 of station 1 comes before its earlier change at 2 "
                              "(each station's times ascend)"),
])
def test_a_faulty_plan_names_its_file_and_line(tmp_path, text, line, message):
    plan = tmp_path / "plan.txt"
    plan.write_text(text)
    with pytest.raises(quillmarsh.LoadError) as raised:
        quillmarsh.Simulation(EXAMPLES / "two_stations.txt", mobility=plan)
    assert raised.value.file == str(plan)
    assert raised.value.line == line
    assert str(raised.value) == f"cannot load the velocity plan '{plan}' at line {line}: {message}"


def test_a_plan_is_refused_with_a_path_loss_file(tmp_path):
    plan = tmp_path / "plan.txt"
    plan.write_text("1 0 5 0\n")
    with pytest.raises(ValueError, match="mobility cannot go with path_loss"):
        quillmarsh.Simulation(EXAMPLES / "link_flap.txt", EXAMPLES / "link_flap_pathloss.txt",
                              mobility=plan)


def test_the_summary_names_the_plan_as_loaded(tmp_path):
    import hashlib
    plan = tmp_path / "plan.txt"
    plan.write_text(PLAN)
    with quillmarsh.Simulation(EXAMPLES / "two_stations.txt", mobility=plan) as sim:
        plan.write_text(PLAN + "2 1 0 0\n")  # after the load: not what the run read
        sim.run()
        inputs = sim.summary()["inputs"]
    assert list(inputs) == ["simulation_file", "path_loss_file", "mobility_file"]
    assert inputs["mobility_file"] == {"path": str(plan),
                                       "sha256": hashlib.sha256(PLAN.encode()).hexdigest()}
    with quillmarsh.Simulation(EXAMPLES / "two_stations.txt") as sim:
        sim.run()
        assert "mobility_file" not in sim.summary()["inputs"]
