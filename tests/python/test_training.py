"""examples/python/train.py and train_cars.py as their users run them: a short PPO run is
reproducible, and it never evaluates on a seed that a training episode ran."""

import json
import re
import sys

import pytest

from conftest import EVAL, SOURCE_DIR, needs_eval

sys.path.insert(0, str(SOURCE_DIR / "examples" / "python"))
import train  # noqa: E402
import train_cars  # noqa: E402


def run(folder, seed):
    train.main(["--family", "creep", "--steps", "4096", "--envs", "2", "--seed", str(seed),
                "--eval-seeds", "4", "--casts", "1", "--out", str(folder)])
    out = folder / f"creep-seed{seed}"
    result = json.loads((out / "result.json").read_text())
    return out, result


def test_a_short_run_is_reproducible_and_holds_its_evaluation_seeds_out(tmp_path):
    first, result = run(tmp_path / "a", 3)
    second, again = run(tmp_path / "b", 3)
    for name in ("curve.csv", "training_seeds.txt"):
        assert (first / name).read_text() == (second / name).read_text(), name
    # The saved policies hold the same weights (the zip's own timestamps differ).
    from stable_baselines3 import PPO
    weights = [PPO.load(out / "model.zip").policy.state_dict() for out in (first, second)]
    assert all(weights[0][k].equal(weights[1][k]) for k in weights[0])
    assert result["outcomes"] == again["outcomes"] and sum(result["outcomes"].values()) == 4
    held_out = range(result["held_out"][0], result["held_out"][1] + 1)
    training = [int(line) for line in (first / "training_seeds.txt").read_text().split()]
    assert len(training) == result["training_scenarios"] > 2
    assert not set(training) & set(held_out)
    assert (first / "curve.png").read_bytes()[:4] == b"\x89PNG"
    assert (first / "casts" / "roadsim-episode-0.cast").exists()


def test_bad_options_are_refused_naming_the_valid_ones(capsys):
    with pytest.raises(SystemExit):
        train.main(["--family", "nowhere", "--steps", "1"])
    assert "nowhere" in capsys.readouterr().err


@needs_eval
def test_a_short_run_of_one_policy_for_every_car_is_reproducible_and_held_out(tmp_path):
    results = []
    for folder in ("a", "b"):
        train_cars.main(["--steps", "4096", "--worlds", "1", "--seed", "3", "--eval-seeds", "4",
                         "--roadsim-eval", EVAL, "--out", str(tmp_path / folder)])
        results.append(json.loads((tmp_path / folder / "crossing-cars-seed3" / "result.json")
                                  .read_text()))
    first, again = results
    out = tmp_path / "a" / "crossing-cars-seed3"
    assert (out / "curve.csv").read_text() == \
        (tmp_path / "b" / "crossing-cars-seed3" / "curve.csv").read_text()
    assert first["outcomes"] == again["outcomes"]
    # Every car of the four scenarios once, by the policy and by the built-in driver.
    assert first["cars"] == 2 and first["steps"] == 4096
    assert sum(first["outcomes"].values()) == sum(first["built_in_outcomes"].values()) == 8
    training = {int(line) for line in (out / "training_seeds.txt").read_text().split()}
    assert len(training) == first["training_scenarios"] > 2
    assert not training & set(range(first["held_out"][0], first["held_out"][1] + 1))


def test_train_takes_the_id_s_settings_shows_its_progress_and_saves_its_id(tmp_path, capsys):
    train.main(["--family", "creep", "--steps", "2048", "--envs", "8", "--eval-seeds", "2",
                "--casts", "0", "--out", str(tmp_path / "file")])
    err = capsys.readouterr().err
    out = tmp_path / "file" / "creep-seed0"
    result = json.loads((out / "result.json").read_text())
    assert result["env"] == "roadsim/CreepFamily-v2" and result["envs"] == 8
    assert result["hyperparameters"]["batch_size"] == 1024
    assert json.loads((out / "env.json").read_text()) == {"id": "roadsim/CreepFamily-v2",
                                                          "kwargs": {}}
    # The last progress line, at the end of training.
    assert re.search(r"^steps 2,048/2,048 \(100%\)  [\d,]+ steps/s  (arrived \d\.\d\d crashed "
                     r"\d\.\d\d \(last \d+ of [\d,]+ episodes\)|no episode ended yet)  "
                     r"0:00 left$", err, re.M), err

    train.main(["--family", "creep", "--steps", "2048", "--envs", "1", "--eval-seeds", "2",
                "--casts", "0", "--sb3-defaults", "--quiet", "--out", str(tmp_path / "sb3")])
    assert capsys.readouterr().err == ""
    result = json.loads((tmp_path / "sb3" / "creep-seed0" / "result.json").read_text())
    assert result["hyperparameters"] == "sb3-defaults" and result["steps"] == 2048


def test_an_id_without_shipped_settings_is_refused_pointing_at_sb3_s_defaults(capsys):
    with pytest.raises(SystemExit):
        train.main(["--env", "roadsim/CreepFamily-v0", "--steps", "1"])
    err = capsys.readouterr().err
    assert "no ppo settings for roadsim/CreepFamily-v0" in err and "--sb3-defaults" in err


@needs_eval
def test_sb3_defaults_are_one_option_away_and_a_family_without_an_entry_is_refused(tmp_path, capsys):
    train_cars.main(["--sb3-defaults", "--steps", "2048", "--worlds", "1", "--eval-seeds", "2",
                     "--roadsim-eval", EVAL, "--out", str(tmp_path)])
    result = json.loads((tmp_path / "crossing-cars-seed0" / "result.json").read_text())
    assert result["settings"] == "SB3 defaults" and result["ppo"] == {}
    # SB3's rollout of 2048 steps a row, two rows.
    assert result["steps"] == 4096 and len(result["rule_outcomes_per_car"]) == 2
    # The curves of finished runs on one picture.
    picture = tmp_path / "every-seed.png"
    train_cars.main(["--picture", str(picture), "--curves", str(tmp_path / "crossing-cars-seed0")])
    assert picture.read_bytes()[:4] == b"\x89PNG"
    with pytest.raises(SystemExit):
        train_cars.main(["--family", "overtake", "--param", "cars=2", "--steps", "1"])
    assert "roadsim/OvertakeCars-v2" in capsys.readouterr().err


@pytest.mark.parametrize("text, value", [("batch_size=64", 64), ("learning_rate=1e-4", 1e-4),
                                         ("normalize_advantage=false", False),
                                         ("policy_kwargs=dict(net_arch=[64])", "dict(net_arch=[64])")])
def test_a_ppo_setting_is_read_as_its_type(text, value):
    name, read = train_cars.ppo_setting(text)
    assert (name, read) == (text.partition("=")[0], value) and type(read) is type(value)


def test_policy_kwargs_are_read_as_literals_without_running_them():
    assert train_cars.literal_kwargs("dict(net_arch=[64, 64])") == {"net_arch": [64, 64]}
    assert train_cars.literal_kwargs("{'net_arch': [32]}") == {"net_arch": [32]}
    for text in ("dict(net_arch=open('x'))", "[64]", "dict(**other)"):
        with pytest.raises(ValueError):
            train_cars.literal_kwargs(text)


def test_a_linear_schedule_falls_from_its_start_to_zero_and_a_number_stays():
    rate = train_cars.schedule("lin_3e-4")
    assert [rate(r) for r in (1.0, 0.5, 0.0)] == pytest.approx([3e-4, 1.5e-4, 0.0])
    assert train_cars.schedule(0.2) == 0.2
