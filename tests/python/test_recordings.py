"""Recordings of episodes, read back by real players: Gymnasium's RecordVideo on "rgb_array"
decoded by ffmpeg, and roadsim.RecordCast's asciinema recordings played by Debian's asciinema
and into the tests' terminal emulator."""

import errno
import json
import os
import shutil
import subprocess
import sys

import gymnasium
import numpy as np
import pytest
from gymnasium.wrappers import RecordVideo

import roadsim
import vterm_screen
from conftest import (EVAL, EXAMPLES, drive_episode, keys_to_actions, needs_eval, needs_program,
                      on_terminal, program_screen, short_road)

FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")
# moviepy writes through imageio-ffmpeg, installed without an ffmpeg of its own (see
# python/requirements.txt): it is pointed at the system's, the same one that reads the videos.
if FFMPEG:
    os.environ.setdefault("IMAGEIO_FFMPEG_EXE", FFMPEG)


def drive(env, seed=0):
    """One episode by the rule-based driver: every frame rendered on the way, from reset's on,
    and the keys it pressed ('.' for none)."""
    keys, frames, _ = drive_episode(env, seed, render=True)
    return frames, keys


def probe(path):
    result = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-count_frames",
                             "-show_entries", "stream=width,height,nb_read_frames,avg_frame_rate",
                             "-of", "json", str(path)], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)["streams"][0]


def decode(path, width, height):
    """Every frame of the video as rgb pixels, decoded by ffmpeg."""
    result = subprocess.run([FFMPEG, "-v", "error", "-i", str(path), "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"], capture_output=True, check=True)
    return np.frombuffer(result.stdout, np.uint8).reshape(-1, height, width, 3)


def lit_cells(pictures):
    """Which cells of each picture show something: a cell's mean brightness above 8 of 255
    (the dimmest cell roadsim draws averages 13; a blank one is 0)."""
    count, height, width, _ = pictures.shape
    cells = pictures.reshape(count, height // 16, 16, width // 8, 8, 3).astype(np.float32)
    return (cells @ np.float32([0.299, 0.587, 0.114])).mean(axis=(2, 4)) > 8.0


def test_record_video_writes_a_video_that_ffmpeg_plays(tmp_path):
    assert FFMPEG and FFPROBE, "Debian's ffmpeg is needed: scripts/test.sh installs it"
    example = next(e for e in EXAMPLES if e.name == "oncoming")
    env = RecordVideo(roadsim.Env(example, render_mode="rgb_array"), str(tmp_path / "videos"),
                      episode_trigger=lambda episode: True, disable_logger=True)
    frames = np.stack(drive(env)[0])
    env.close()
    from moviepy.config import FFMPEG_BINARY
    assert os.path.realpath(FFMPEG_BINARY) == os.path.realpath(FFMPEG)

    videos = sorted((tmp_path / "videos").glob("*.mp4"))
    assert [v.name for v in videos] == ["rl-video-episode-0.mp4"]
    _, height, width, _ = frames.shape
    stream = probe(videos[0])
    assert (stream["width"], stream["height"]) == (width, height)
    numerator, denominator = map(int, stream["avg_frame_rate"].split("/"))
    assert numerator / denominator == env.metadata["render_fps"]
    # Every frame from reset's on; moviepy may leave out the last, since it times its clip by
    # a sum of 1 / fps that can fall short of the frame count.
    count = int(stream["nb_read_frames"])
    assert len(frames) - 1 <= count <= len(frames)

    # The codec is lossy, so pictures are compared by which cells show something. Its key
    # frames (the first) are exact at that; between them it may lag a few cells behind a
    # moving vehicle, and catches up when the picture stands still (at the end).
    decoded = lit_cells(decode(videos[0], width, height))
    expected = lit_cells(frames[:count])
    assert len(decoded) == count
    assert (expected[0] != expected[-1]).any()
    assert (decoded[0] == expected[0]).all()
    assert (decoded[-1] == expected[-1]).all()
    for i, (seen, drawn) in enumerate(zip(decoded, expected)):
        assert (seen != drawn).sum() <= drawn.size // 100, i


ASCIINEMA = shutil.which("asciinema")


def read_cast(path):
    """A recording's header, its events and the bytes of its output events in order; every line
    has to be whole JSON."""
    text = path.read_text()
    assert text.endswith("\n")
    header, *events = [json.loads(line) for line in text.splitlines()]
    assert all(event[1] == "o" for event in events)
    return header, events, "".join(event[2] for event in events).encode()


def asciinema_cat(path, tmp_path):
    """What `asciinema cat` gives back for a recording. The client wants a terminal, so it runs
    on a new one, with its standard output going to a file."""
    assert ASCIINEMA, "Debian's asciinema is needed: scripts/test.sh installs it"
    played = tmp_path / "played"
    with open(played, "wb") as out:
        _, code, errors = on_terminal([ASCIINEMA, "cat", str(path)], 80, 24, stdout=out)
    assert code == 0, errors
    return played.read_bytes()


def example(name):
    """A bundled example: the environment, and its directory for the programs."""
    def make(tmp_path):
        path = next(e for e in EXAMPLES if e.name == name)
        return roadsim.Env(path, render_mode="ansi"), path
    return make


def family_made_by_gymnasium(tmp_path):
    """A family's id through gymnasium.make; drive() draws the scenario of seed 7, which
    roadsim-eval --generate writes with its mode.txt."""
    env = gymnasium.make("roadsim/OvertakeFamily-v0", render_mode="ansi")
    subprocess.run([EVAL, "--generate", "overtake", "--seed", "7", str(tmp_path)], check=True,
                   capture_output=True)
    return env, tmp_path / "overtake-7"


def out_of_time(tmp_path):
    """A run the time limit ends, with a pause after every frame."""
    directory = tmp_path / "short"
    directory.mkdir()
    (directory / "input.txt").write_text(short_road(time_limit=6))
    (directory / "mode.txt").write_text("1 25\n")
    return roadsim.Env(directory, render_mode="ansi"), directory


@needs_program
@needs_eval
@pytest.mark.parametrize("case", [example("creep"), example("oncoming"), example("signs"),
                                  family_made_by_gymnasium, out_of_time],
                         ids=["creep", "oncoming", "signs", "family via gymnasium.make", "time limit"])
def test_a_recorded_episode_is_what_the_program_sends(tmp_path, case):
    env, scenario = case(tmp_path)
    recorder = roadsim.RecordCast(env, tmp_path / "casts", episode_trigger=lambda episode: True)
    frames, keys = drive(recorder, seed=7)
    recorder.close()
    columns, rows = env.unwrapped.screen_size
    assert [p.name for p in (tmp_path / "casts").iterdir()] == ["roadsim-episode-0.cast"]
    cast = tmp_path / "casts" / "roadsim-episode-0.cast"
    header, events, played = read_cast(cast)
    assert (header["version"], header["width"], header["height"]) == (2, columns, rows)

    # roadsim-eval's recording of the same keys on the same scenario is the same file.
    (tmp_path / "keys").write_text(keys)
    subprocess.run([EVAL, "--keys", str(tmp_path / "keys"), "--cast", str(tmp_path / "eval.cast"),
                    str(scenario)], check=True, capture_output=True)
    assert cast.read_bytes() == (tmp_path / "eval.cast").read_bytes()

    # The real client gives back exactly the events' bytes; played into a terminal they leave
    # the last frame, with the terminal given back as the program leaves it.
    assert asciinema_cat(cast, tmp_path) == played
    screen = vterm_screen.decode(played, columns, rows)
    assert screen[0] == frames[-1]
    run = tmp_path / "run"
    run.mkdir()
    shutil.copy(scenario / "input.txt", run)
    (run / "mode.txt").write_text("1 0\n")
    assert screen == program_screen(run, keys, columns, rows)


def test_one_file_per_recorded_episode_however_the_episode_ends(write_scenario, tmp_path):
    scenario = write_scenario(short_road())
    (scenario / "mode.txt").write_text("1 25\n")
    folder = tmp_path / "casts"
    env = roadsim.RecordCast(roadsim.Env(scenario, render_mode="ansi"), folder,
                             episode_trigger=lambda episode: episode != 1, name_prefix="run")
    # Episode 0 arrives; 1 is not recorded; 2 is cut short by a reset, 3 by close().
    plan = {0: "we.......q", 1: "we", 2: "wee", 3: "w"}
    ended = {}
    for episode, keys in plan.items():
        env.reset()
        for action in keys_to_actions(keys):
            _, _, terminated, _, _ = env.step(action)
        ended[episode] = (len(keys) + 1, terminated, env.render())
    env.close()
    assert [ended[episode][1] for episode in plan] == [True, False, False, False]

    assert sorted(p.name for p in folder.iterdir()) == [
        "run-episode-0.cast", "run-episode-2.cast", "run-episode-3.cast"]
    columns, rows = env.unwrapped.screen_size
    for episode in (0, 2, 3):
        frames, terminated, last_frame = ended[episode]
        cast = folder / f"run-episode-{episode}.cast"
        header, events, played = read_cast(cast)
        assert (header["width"], header["height"]) == (columns, rows)
        # Each frame at its tick times the pause; the two writes after the run at once after an
        # arrival, one pause after a frame that ended nothing.
        last = frames - 1 if terminated else frames
        assert [round(event[0] * 1000) for event in events] == \
            [25 * tick for tick in range(frames)] + [25 * last] * 2, episode
        assert vterm_screen.decode(played, columns, rows) == (last_frame, True), episode
        assert asciinema_cat(cast, tmp_path) == played, episode


STOPPED_SCRIPT = r"""
import os, sys, roadsim
env = roadsim.RecordCast(roadsim.Env(sys.argv[1]), sys.argv[2], episode_trigger=lambda n: True)
env.reset()
for action in (roadsim.KEY_W, roadsim.KEY_E, roadsim.KEY_NONE):
    env.step(action)
os._exit(3)  # no close(), no clean-up of any kind
"""


def test_a_process_stopped_mid_episode_leaves_a_file_that_plays(write_scenario, tmp_path):
    scenario = write_scenario(short_road())
    script = tmp_path / "stopped.py"
    script.write_text(STOPPED_SCRIPT)
    stopped = subprocess.run([sys.executable, str(script), str(scenario), str(tmp_path / "casts")],
                             capture_output=True, text=True)
    assert stopped.returncode == 3, stopped.stderr
    cast = tmp_path / "casts" / "roadsim-episode-0.cast"
    header, events, played = read_cast(cast)
    assert len(events) == 4  # every frame drawn, none of the writes after the run
    assert asciinema_cat(cast, tmp_path) == played
    env = roadsim.Env(scenario, render_mode="ansi")
    env.reset()
    for action in (roadsim.KEY_W, roadsim.KEY_E, roadsim.KEY_NONE):
        env.step(action)
    assert vterm_screen.decode(played, header["width"], header["height"])[0] == env.render()


def full_disk(folder):
    folder.mkdir()
    (folder / "roadsim-episode-0.cast").symlink_to("/dev/full")
    return roadsim.RecordCast(roadsim.Env(EXAMPLES[0]), folder)


@pytest.mark.parametrize("make, error, code", [
    (lambda folder: roadsim.RecordCast(gymnasium.make("CartPole-v1"), folder), TypeError, None),
    (lambda folder: roadsim.RecordCast(roadsim.Env(EXAMPLES[0]), folder, name_prefix="no/such"),
     FileNotFoundError, errno.ENOENT),
    (full_disk, OSError, errno.ENOSPC),
], ids=["not roadsim", "cannot create", "cannot write"])
def test_a_recording_that_cannot_be_made_raises(tmp_path, make, error, code):
    with pytest.raises(error) as raised:
        make(tmp_path / "casts").reset()
    assert getattr(raised.value, "errno", None) == code


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 8 KiB of its own (a tmpfs, which needs root), filled by a few thousand
    frames."""
    disk = tmp_path / "disk"
    disk.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", str(disk)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here (not root)")
    yield disk
    subprocess.run(["umount", str(disk)], check=True)


# Ends of an episode whose recording ran out of room part way: the step at its time limit, a
# reset, close().
def end_by_step(env):
    env.step(roadsim.KEY_NONE)


def end_by_reset(env):
    env.reset()


def end_by_close(env):
    env.close()


@pytest.mark.parametrize("time_limit,end", [(3001, end_by_step), (10 ** 6, end_by_reset),
                                            (10 ** 6, end_by_close)],
                         ids=["step", "reset", "close"])
def test_a_full_disk_leaves_a_recording_of_whole_lines_that_plays(write_scenario, small_disk,
                                                                  tmp_path, time_limit, end):
    scenario = write_scenario(short_road(time_limit=time_limit))
    env = roadsim.RecordCast(roadsim.Env(scenario), small_disk, episode_trigger=lambda n: n == 0)
    env.reset()
    for _ in range(3000):
        env.step(roadsim.KEY_NONE)
    with pytest.raises(OSError) as raised:
        end(env)
    assert raised.value.errno == errno.ENOSPC
    env.close()
    cast = small_disk / "roadsim-episode-0.cast"
    assert os.statvfs(small_disk).f_bavail * os.statvfs(small_disk).f_frsize < 100
    header, events, played = read_cast(cast)
    assert len(events) > 10
    assert asciinema_cat(cast, tmp_path) == played


NO_MOVIEPY = r"""
import sys
sys.modules["moviepy"] = None  # as if it were not installed: every import of it fails
import gymnasium
import roadsim
try:
    import gymnasium.utils.save_video
except gymnasium.error.DependencyNotInstalled:
    pass
else:
    sys.exit("moviepy is still importable")
env = roadsim.RecordCast(roadsim.Env(sys.argv[1]), sys.argv[2])
for episode in range(3):
    env.reset()
    env.step(roadsim.KEY_NONE)
env.close()
"""


def test_recording_with_the_default_schedule_needs_no_video_library(write_scenario, tmp_path):
    script = tmp_path / "no_moviepy.py"
    script.write_text(NO_MOVIEPY)
    run = subprocess.run([sys.executable, str(script), str(write_scenario(short_road())),
                          str(tmp_path / "casts")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in (tmp_path / "casts").iterdir()) == [
        "roadsim-episode-0.cast", "roadsim-episode-1.cast"]


def test_the_default_schedule_is_record_videos():
    from gymnasium.utils.save_video import capped_cubic_video_schedule
    from roadsim.record_cast import capped_cubic_schedule
    assert [capped_cubic_schedule(n) for n in range(10_001)] == \
        [capped_cubic_video_schedule(n) for n in range(10_001)]
