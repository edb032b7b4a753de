"""The module against the terminal program: the same frames for the same keys, and the terminal
given back after "human" rendering however the interpreter stops."""

import os
import select
import signal
import subprocess
import sys
import termios
import threading

import pytest

import roadsim
import vterm_screen
from conftest import (DEADLINE, EXAMPLES, drive_episode, keys_to_actions, needs_program,
                      open_terminal, program_screen, read_until, short_road)


def program_frame(directory, text, keys, tick, columns, rows):
    """The screen that roadsim leaves after drawing the frame of `tick`: the same scenario with
    a time limit that ends the run after that tick, the keys on standard input."""
    rest = text.split(None, 1)[1]
    (directory / "input.txt").write_text(f"{tick + 1}\n{rest}")
    (directory / "mode.txt").write_text("1 0\n")
    return program_screen(directory, keys, columns, rows)[0]


def recorded_keys(example):
    """The rule-based driver's keys on an example, one per tick."""
    return drive_episode(roadsim.Env(example, action_type="keys"))[0]


@needs_program
@pytest.mark.parametrize("example", [p for p in EXAMPLES if p.name == "oncoming"] +
                         ["short road"], ids=str)
def test_ansi_render_is_the_programs_frame_of_the_same_tick(tmp_path, example):
    if example == "short road":
        text, keys = short_road(vehicles=["cone 9 3.5 1 -1 0 0.05"]), "wewdweeaq.."
        (tmp_path / "input.txt").write_text(text)
        scenario = tmp_path / "input.txt"
    else:
        text, keys, scenario = (example / "input.txt").read_text(), recorded_keys(example), example
    env = roadsim.Env(scenario, render_mode="ansi")
    columns, rows = env.screen_size
    _, info = env.reset()
    frames = {0: env.render()}
    for action in keys_to_actions(keys):
        _, _, terminated, truncated, info = env.step(action)
        if truncated:
            break
        frames[info["tick"]] = env.render()
        if terminated:
            break
    last = max(frames)
    assert last > 5
    run = tmp_path / "run"
    run.mkdir()
    for tick in sorted({0, 1, 2, last // 2, last - 1, last}):
        assert frames[tick] == program_frame(run, text, keys, tick, columns, rows), tick


HUMAN_SCRIPT = r"""
import signal, sys, roadsim
# As in an interactive interpreter, even when started where Ctrl-C is ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
env = roadsim.Env(sys.argv[1], render_mode="human")
env.reset()
for action in (roadsim.KEY_W, roadsim.KEY_E, roadsim.KEY_NONE):
    env.step(action)
ending = sys.argv[2]
if ending == "close":
    env.close()
    sys.stderr.write("closed\n")
    sys.stderr.flush()
    sys.stdin.readline()
elif ending == "exception":
    raise RuntimeError("the policy failed")
else:
    sys.stderr.write("running\n")
    sys.stderr.flush()
    while True:
        if env.step(roadsim.KEY_NONE)[2:4] != (False, False):
            env.reset()
"""


class TerminalReader(threading.Thread):
    """Reads a terminal's output all along, so that a writer never blocks on a full terminal."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.output = b""
        self.stopping = False

    def run(self):
        while not self.stopping:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.output += os.read(self.master, 65536)
                except OSError:
                    break

    def stop(self):
        """Takes what is left, once every writer has closed the terminal, and stops."""
        self.stopping = True
        self.join()
        # With no writer left the read ends once everything written has been read.
        self.output += read_until(self.master, lambda _: False)
        return self.output


@pytest.mark.parametrize("ending", ["close", "exception", "interrupt"])
def test_human_rendering_gives_the_terminal_back(write_scenario, tmp_path, ending):
    scenario = write_scenario(short_road(time_limit=1000))
    script = tmp_path / "human.py"
    script.write_text(HUMAN_SCRIPT)
    columns, rows = 80, 24
    master, slave = open_terminal(columns, rows)
    before = termios.tcgetattr(slave)
    reader = TerminalReader(master)
    reader.start()
    child = subprocess.Popen([sys.executable, str(script), str(scenario), ending],
                             stdin=slave, stdout=slave, stderr=subprocess.PIPE)
    marker = child.stderr.readline()
    if ending == "close":
        assert marker == b"closed\n"
        # Still running: the terminal is back as soon as the environment is closed.
        assert termios.tcgetattr(slave) == before
        os.write(master, b"\n")
    elif ending == "interrupt":
        assert marker == b"running\n"
        assert termios.tcgetattr(slave) != before  # keys are taken one by one, unechoed
        child.send_signal(signal.SIGINT)
    errors = marker + child.stderr.read()
    code = child.wait(timeout=DEADLINE)
    assert termios.tcgetattr(slave) == before
    os.close(slave)
    output = reader.stop()
    screen, cursor_visible = vterm_screen.decode(output, columns, rows)
    os.close(master)
    assert cursor_visible
    if ending == "interrupt":
        # Ctrl-C lands at any point of a frame: that the scene was drawn shows in the output.
        assert b"@" in output and b"F" in output
    else:
        assert "@" in screen and "F" in screen
    if ending == "interrupt":
        assert b"KeyboardInterrupt" in errors and code != 0
    elif ending == "exception":
        assert b"the policy failed" in errors and code == 1
    else:
        assert code == 0


class FakeClock:
    """time.monotonic and time.sleep of a clock that moves only when told to or slept on."""

    def __init__(self):
        self.now = 100.0
        self.sleeps = []

    def monotonic(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


def test_human_frames_are_paced_to_render_fps(write_scenario, monkeypatch):
    clock = FakeClock()
    monkeypatch.setattr(roadsim.env, "time", clock)
    with roadsim.Env(write_scenario(short_road()), render_mode="human") as env:
        period = 1 / env.metadata["render_fps"]
        env.reset()  # the first frame at once
        env.step(roadsim.KEY_W)
        env.step(roadsim.KEY_E)  # each a period after the last
        clock.now += 3 * period  # the policy took longer than a frame: no wait
        env.step(roadsim.KEY_NONE)
        env.step(roadsim.KEY_NONE)
    assert clock.sleeps == pytest.approx([period] * 3)


UNDER_THE_PICTURE_SCRIPT = r"""
import os, signal, sys, roadsim
signal.signal(signal.SIGINT, signal.default_int_handler)
env = roadsim.Env(sys.argv[1], render_mode="human")
env.reset()
for n, action in enumerate((roadsim.KEY_W, roadsim.KEY_E, roadsim.KEY_Q)):
    env.step(action)
    print(f"printed after step {n + 1}", flush=True)
if sys.argv[2] == "print":
    env.close()
    sys.exit(0)
env.step(roadsim.KEY_NONE)  # the car stands: every frame from here on is this one
os.write(int(sys.argv[3]), b"running\n")
while True:
    env.step(roadsim.KEY_NONE)
"""

# The car stops on the lane, short of its destination: W, E to 0.8, Q back to 0.
STANDING = short_road(time_limit=1000, car="3 3.5 1 0 18 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n")


@pytest.mark.parametrize("ending", ["print", "interrupt"])
def test_prints_and_a_ctrl_c_traceback_land_under_the_picture(write_scenario, tmp_path, ending):
    scenario = write_scenario(STANDING)
    script = tmp_path / "human.py"
    script.write_text(UNDER_THE_PICTURE_SCRIPT)
    columns, rows = 80, 24
    master, slave = open_terminal(columns, rows)
    reader = TerminalReader(master)
    reader.start()
    marker_read, marker_write = os.pipe()
    child = subprocess.Popen([sys.executable, str(script), str(scenario), ending, str(marker_write)],
                             stdin=slave, stdout=slave, stderr=slave, pass_fds=[marker_write])
    os.close(marker_write)
    if ending == "interrupt":
        with os.fdopen(marker_read, "rb") as marker:
            assert marker.readline() == b"running\n"
        child.send_signal(signal.SIGINT)
    else:
        os.close(marker_read)
    code = child.wait(timeout=DEADLINE)
    os.close(slave)
    screen = vterm_screen.decode(reader.stop(), columns, rows)[0].splitlines()
    os.close(master)

    env = roadsim.Env(scenario, render_mode="ansi", screen_size=(columns, rows))
    env.reset()
    for action in (roadsim.KEY_W, roadsim.KEY_E, roadsim.KEY_Q):
        env.step(action)
    picture = env.render().splitlines()
    scene_rows = max(i for i, line in enumerate(picture) if line.strip()) + 1
    first = "printed after step 3" if ending == "print" else "Traceback (most recent call last):"
    below = next(i for i, line in enumerate(screen) if line.startswith(first))
    # Right under the scene, which is whole; the traceback ends in KeyboardInterrupt.
    assert scene_rows <= below <= scene_rows + 2
    assert screen[:below] == picture[:below]
    if ending == "interrupt":
        assert any(line.startswith("KeyboardInterrupt") for line in screen[below:])
        assert code != 0
    else:
        assert code == 0


CLEAN_START_SCRIPT = r"""
import sys, roadsim
for n in range(40):
    print("left over by the interpreter " * 3, flush=True)
env = roadsim.Env(sys.argv[1], render_mode="human")
env.reset()
env.close()
"""


def test_human_rendering_starts_on_a_clean_screen(write_scenario, tmp_path):
    scenario = write_scenario(STANDING)
    script = tmp_path / "clean.py"
    script.write_text(CLEAN_START_SCRIPT)
    columns, rows = 80, 24
    master, slave = open_terminal(columns, rows)
    reader = TerminalReader(master)
    reader.start()
    child = subprocess.Popen([sys.executable, str(script), str(scenario)],
                             stdin=slave, stdout=slave, stderr=slave)
    assert child.wait(timeout=DEADLINE) == 0
    os.close(slave)
    screen = vterm_screen.decode(reader.stop(), columns, rows)[0].splitlines()
    os.close(master)

    env = roadsim.Env(scenario, render_mode="ansi", screen_size=(columns, rows))
    env.reset()
    picture = env.render().splitlines()
    scene_rows = max(i for i, line in enumerate(picture) if line.strip()) + 1
    assert [line.rstrip() for line in screen[:scene_rows]] == \
        [line.rstrip() for line in picture[:scene_rows]]
    assert not any("left over" in line for line in screen)
