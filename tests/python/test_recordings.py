"""Recordings of episodes, read back by real players: Gymnasium's RecordVideo on "rgb_array"
decoded by ffmpeg."""

import json
import os
import shutil
import subprocess

import numpy as np
from gymnasium.wrappers import RecordVideo

import roadsim
from conftest import EXAMPLES, RuleDriver

FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")
# moviepy writes through imageio-ffmpeg, installed without an ffmpeg of its own (see
# python/requirements.txt): it is pointed at the system's, the same one that reads the videos.
if FFMPEG:
    os.environ.setdefault("IMAGEIO_FFMPEG_EXE", FFMPEG)


def drive(env):
    """One episode by the rule-based driver; every frame rendered on the way, from reset's on."""
    driver = RuleDriver(env.unwrapped)
    observation, _ = env.reset(seed=0)
    frames = [env.render()]
    terminated = truncated = False
    while not (terminated or truncated):
        observation, _, terminated, truncated, _ = env.step(driver.act(observation))
        frames.append(env.render())
    return frames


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
    frames = np.stack(drive(env))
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
