"""Shared scenarios and paths for the Python module's tests."""

import fcntl
import os
import pathlib
import pty
import select
import struct
import subprocess
import sys
import termios
import time

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ROADSIM_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = sorted(p for p in (SOURCE_DIR / "examples").iterdir() if (p / "input.txt").exists())
sys.path.insert(0, str(SOURCE_DIR / "examples" / "python"))
from roadsim.rule_driver import RuleDriver  # noqa: E402,F401

PROGRAM = os.environ.get("ROADSIM_PROGRAM")
EVAL = os.environ.get("ROADSIM_EVAL")
needs_program = pytest.mark.skipif(not PROGRAM, reason="ROADSIM_PROGRAM names no built roadsim")
needs_eval = pytest.mark.skipif(not EVAL, reason="ROADSIM_EVAL names no built roadsim-eval")

# How long a test waits for a program or a terminal before it fails.
DEADLINE = 60.0

# One lane from (0, 2) of 20 x 3; the car at (3, 3.5) heading +x, its destination at (10, 3.5)
# of size 2. E takes it to 0.8 at once and Q stops it from 0.8 in one tick: "we.......q" arrives.
ROAD = "1 0 2 20 3\n0\n"
CAR = "3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"


def short_road(time_limit=100, vehicles=(), car=CAR):
    lines = [str(time_limit), ROAD + car + str(len(vehicles))] + list(vehicles)
    return "\n".join(lines) + "\n"


@pytest.fixture
def write_scenario(tmp_path):
    """Writes scenario text into a fresh directory and gives the directory."""
    count = 0

    def write(text):
        nonlocal count
        count += 1
        directory = tmp_path / f"scenario{count}"
        directory.mkdir()
        (directory / "input.txt").write_text(text)
        return directory

    return write


def drive_episode(env, seed=None, render=False):
    """One episode by the rule-based driver from reset(seed=seed): the keys it pressed, one per
    tick ('.' for none), the frames rendered on the way from reset's on when render is true,
    and the last step's info."""
    import roadsim
    driver = RuleDriver(env.unwrapped)
    observation, info = env.reset(seed=seed)
    frames = [env.render()] if render else []
    keys = ""
    terminated = truncated = False
    while not (terminated or truncated):
        action = driver.act(observation)
        keys += roadsim.KEYS[action] or "."
        observation, _, terminated, truncated, info = env.step(action)
        if render:
            frames.append(env.render())
    return keys, frames, info


def keys_to_actions(script):
    """The actions that press the keys of a key script ('.' for no key)."""
    import roadsim
    return [roadsim.KEYS.index(k) if k in roadsim.KEYS[1:] else roadsim.KEY_NONE for k in script]


def open_terminal(columns, rows):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return master, slave


def read_until(master, done, deadline=DEADLINE):
    """Reads the terminal's output until done(output) holds, the output ends, or the deadline."""
    output = b""
    end = time.monotonic() + deadline
    while not done(output) and time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has gone
            break
        if not chunk:
            break
        output += chunk
    return output


def on_terminal(args, columns, rows, cwd=None, stdin=None, stdout=None):
    """Runs a program to its end on a new pseudo-terminal of this size, its controlling
    terminal (/dev/tty) and its standard input and output unless others are given: what it
    wrote on the terminal, its exit code and its standard error."""
    master, slave = open_terminal(columns, rows)
    program = subprocess.Popen(args, cwd=cwd, stdin=slave if stdin is None else stdin,
                               stdout=slave if stdout is None else stdout, stderr=subprocess.PIPE,
                               start_new_session=True,
                               preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0))
    os.close(slave)
    output = read_until(master, lambda _: False)
    os.close(master)
    code = program.wait(timeout=DEADLINE)
    return output, code, program.stderr.read()


def program_screen(directory, keys, columns, rows):
    """The screen roadsim leaves on a terminal of this size when it runs the scenario in
    `directory` (input.txt, mode.txt) with `keys` on its standard input: its rows as text, and
    whether the cursor is visible."""
    import vterm_screen
    (directory / "keys").write_text(keys)
    with open(directory / "keys", "rb") as stdin:
        output, code, errors = on_terminal([PROGRAM], columns, rows, cwd=directory, stdin=stdin)
    assert code == 0, errors
    return vterm_screen.decode(output, columns, rows)
