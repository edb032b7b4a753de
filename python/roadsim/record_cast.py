"""roadsim.RecordCast: episodes recorded as asciinema recordings, one file per episode."""

from __future__ import annotations

import os
import stat
from typing import Any, Callable

import gymnasium

from .env import Env


class RecordCast(gymnasium.Wrapper, gymnasium.utils.RecordConstructorArgs):
    """Records episodes of a roadsim environment as asciinema recordings (asciicast v2), one
    file per episode, as Gymnasium's RecordVideo records videos::

        env = roadsim.RecordCast(gymnasium.make("roadsim/Oncoming-v0"), "casts",
                                 episode_trigger=lambda episode: True)
        # ... episodes ...
        env.close()
        # asciinema play casts/roadsim-episode-0.cast

    A recording holds a header with the screen's size (env.unwrapped.screen_size), then one
    [time, "o", bytes] event for each frame, exactly the bytes roadsim sends to a terminal of
    that size for it, then what roadsim sends once the run is over (the cursor below the scene,
    the terminal's colours and cursor given back): the file that `roadsim-eval --keys KEYS
    --cast FILE` writes for the same keys on a screen of that size. A frame's time is its tick
    times the pause of the scenario's mode.txt (none without one; for a family, the pause of
    the mode.txt that roadsim-eval --generate writes). The render_mode does not matter.

    The episode that reset() number n starts (from 0) is recorded when episode_trigger(n) is
    true, into cast_folder/{name_prefix}-episode-{n}.cast (an existing file is overwritten).
    Its recording ends with the step that returns terminated or truncated, or else at the next
    reset() or close(), with the same closing bytes. Every frame reaches the file as a whole line
    at once, so that a program that stops without close() leaves a file asciinema plays.

    Args:
        env: a roadsim.Env, or an environment wrapping one (gymnasium.make's); TypeError
            otherwise.
        cast_folder: where the files go; made if missing.
        episode_trigger: which episodes to record; by default capped_cubic_schedule, the
            schedule of Gymnasium's RecordVideo (0, 1, 8, 27, ..., 1000, 2000, ...).
        name_prefix: the start of every file's name.

    Opening or writing a file can raise OSError, from the reset() that starts its episode or
    the call that ends it; a file whose writing failed (a full disk) keeps its whole lines.
    """

    def __init__(self, env: gymnasium.Env, cast_folder: str | os.PathLike[str],
                 episode_trigger: Callable[[int], bool] | None = None,
                 name_prefix: str = "roadsim"):
        gymnasium.utils.RecordConstructorArgs.__init__(
            self, cast_folder=cast_folder, episode_trigger=episode_trigger, name_prefix=name_prefix)
        gymnasium.Wrapper.__init__(self, env)
        if not isinstance(env.unwrapped, Env):
            raise TypeError(f"RecordCast records a roadsim.Env, not {type(env.unwrapped).__name__}")
        self.cast_folder = os.path.abspath(os.fspath(cast_folder))
        os.makedirs(self.cast_folder, exist_ok=True)
        self.episode_trigger = capped_cubic_schedule if episode_trigger is None else episode_trigger
        self.name_prefix = name_prefix
        self.episode_id = -1
        self._recording = None  # the file of the episode being recorded

    def cast_path(self, episode_id: int) -> str:
        """The file that episode episode_id is recorded into."""
        return os.path.join(self.cast_folder, f"{self.name_prefix}-episode-{episode_id}.cast")

    def reset(self, *, seed: int | None = None,
              options: dict[str, Any] | None = None) -> tuple[Any, dict[str, Any]]:
        """Ends the recording of the episode before (when it did not end by itself), then resets
        the environment and records the new episode when episode_trigger says so."""
        self.episode_id += 1
        core = self.env.unwrapped._core
        ended = self._recording
        self._recording = (self.cast_path(self.episode_id)
                           if self.episode_trigger(self.episode_id) else None)
        core.cast_next(self._recording)
        try:
            return self.env.reset(seed=seed, options=options)
        except BaseException as error:
            # A reset that never happened records nothing later.
            core.cast_next(None)
            if isinstance(error, OSError):
                for path in (ended, self._recording):
                    whole_lines(path)
            self._recording = None
            raise

    def step(self, action: Any) -> tuple[Any, float, bool, bool, dict[str, Any]]:
        """Steps the environment, which records the frame; when writing it fails (a full disk),
        the recording keeps only its whole lines and the OSError goes on to the caller."""
        try:
            return self.env.step(action)
        except OSError:
            whole_lines(self._recording)
            raise

    def close(self) -> None:
        """Ends the recording of the episode under way and closes the environment; a recording
        whose last write failed keeps only its whole lines."""
        try:
            super().close()
        except OSError:
            whole_lines(self._recording)
            raise


def capped_cubic_schedule(episode_id: int) -> bool:
    """True for episodes 0, 1, 8, 27, ..., 729 (the cubes), then 1000, 2000, 3000, ...: the
    schedule of Gymnasium's RecordVideo, which recordings need no video library for."""
    if episode_id < 1000:
        return round(episode_id ** (1.0 / 3)) ** 3 == episode_id
    return episode_id % 1000 == 0


def whole_lines(path: str | None) -> None:
    """Cuts a recording whose writing stopped part way through an event (a full disk) back to
    its last whole line, so that players read what is there. Only a regular file is cut."""
    if path is None:
        return
    try:
        with open(path, "rb+") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                return
            size = end = file.seek(0, os.SEEK_END)
            while end > 0:
                start = max(0, end - 65536)
                file.seek(start)
                newline = file.read(end - start).rfind(b"\n")
                if newline >= 0:
                    end = start + newline + 1
                    break
                end = start
            if end != size:
                file.truncate(end)
    except OSError:
        pass  # the error the caller raises says what went wrong
