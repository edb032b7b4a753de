"""roadsim.Env: one scenario as a Gymnasium environment."""

import atexit
import os
import sys
import time
import weakref

import gymnasium
import numpy as np

from . import spaces
from ._roadsim import Env as _CoreEnv
from ._roadsim import EGO_RAYS, EGO_VEHICLES
from ._roadsim import families as _families

# A family's scenario seeds are 0 .. 2**64 - 1, as roadsim-eval --generate --seed takes them.
SEED_LIMIT = 2 ** 64

# Frames a second of "human" rendering when the scenario's mode.txt asks for no pause.
DEFAULT_RENDER_FPS = 10

# Environments that show their episodes on the terminal give it back when the interpreter
# ends, however it ends (an uncaught exception, KeyboardInterrupt, sys.exit), and before an
# uncaught exception's traceback is printed, so that it reads as usual below the picture.
_on_terminal = weakref.WeakSet()


@atexit.register
def _give_back_terminals():
    for env in list(_on_terminal):
        env.close()


_print_exception = sys.excepthook


def _excepthook(kind, value, traceback):
    _give_back_terminals()
    _print_exception(kind, value, traceback)


def _show_on_terminal(env):
    global _print_exception
    if sys.excepthook is not _excepthook:
        _print_exception = sys.excepthook
        sys.excepthook = _excepthook
    _on_terminal.add(env)


def families():
    """The scenario families by name, in the order roadsim-eval --families lists them:
    {name: {"description": str, "parameters": {name: {"default", "min", "max", "whole",
    "description"}}}}. A "whole" parameter takes only whole numbers, and its figures are ints.
    roadsim.Env(family=name, family_params={...}) draws scenarios from one."""
    return _families()


def draw_seed(np_random):
    """A family's next scenario seed, drawn from an environment's np_random."""
    return int(np_random.integers(SEED_LIMIT, dtype=np.uint64))


def draw_seeds(np_random, count):
    """The next `count` seeds draw_seed would draw from np_random, in one call (uint64 array)."""
    return np_random.bit_generator.random_raw(count)


def check_seed(seed):
    """The seed as a family's scenario seed, or ValueError."""
    if not 0 <= seed < SEED_LIMIT:
        raise ValueError(f"a family's scenario seed lies in 0 .. 2**64 - 1, not {seed}")
    return int(seed)


def core_reward(reward):
    """(callable or None, reward type name) of an environment's reward= argument."""
    if reward is None:
        return None, "sparse"
    if isinstance(reward, str):
        return None, reward
    if callable(reward):
        return reward, "sparse"
    raise TypeError(f'reward must be "sparse", "shaped", "progress", None or a callable, not {reward!r}')


def observation_space(observation_type, ego_vehicles, ego_rays):
    """The single observation space of an environment of these choices (checked already)."""
    if observation_type == "ego":
        return spaces.ego_observation_space(ego_vehicles, ego_rays)
    return spaces.observation_space()


class Pacer:
    """The pace of an environment's "human" frames, as Gymnasium's own environments keep it:
    metadata["render_fps"] frames a second, 1 / the scenario's pause (mode.txt's), else
    DEFAULT_RENDER_FPS. Sets the environment's metadata and gives its terminal back at exit."""

    def __init__(self, env, pause):
        self._period = None
        self._next_frame = 0.0
        if pause > 0:
            env.metadata = dict(env.metadata, render_fps=1.0 / pause)
        if env.render_mode == "human":
            self._period = 1.0 / env.metadata["render_fps"]
            _show_on_terminal(env)

    @property
    def idle(self):
        """Nothing to pace: start() and wait() do nothing."""
        return self._period is None

    def start(self):
        """The first frame of an episode: shown at once."""
        if self._period is not None:
            self._next_frame = time.monotonic()
            self.wait()

    def wait(self):
        """Waits for the next frame's time."""
        if self._period is None:
            return
        now = time.monotonic()
        if now < self._next_frame:
            time.sleep(self._next_frame - now)
            now = self._next_frame
        self._next_frame = now + self._period


def check_source(scenario, family):
    """TypeError unless exactly one of scenario and family is given."""
    if (scenario is None) == (family is None):
        raise TypeError("give either scenario= (a scenario file or directory) or family= (a "
                        "name from roadsim.families()), not both and not neither")


class Env(gymnasium.Env):
    """One scenario of roadsim as an environment; one step is one tick of roadsim's own tick loop.

    Description:
        A car on a road of rectangular lanes among vehicles and traffic signs, as the terminal
        program roadsim runs it: the engine, the key table and the judgement of every tick are
        the program's own, and "ansi", "rgb_array" and "human" frames are the program's screen.
        The scenario is an input.txt (scenario=) or a new one from a scenario family every
        reset (family=, see roadsim.families()). In a scenario of several cars the environment
        drives the first and roadsim's built-in driver the others, as the program does; the
        frames show the other cars by their numbers. The run is deterministic: the same
        actions from reset() give the same observations, rewards and infos, whatever the seed
        (the seed seeds np_random, for what samples from it); with a family, the same seed
        gives the same scenario.

    Action Space:
        action_type "keys": Discrete(7), roadsim's key table: 0 no key, 1 W, 2 S, 3 E, 4 Q,
        5 A, 6 D (see step()). action_type "continuous": Box float64 (3,) of (throttle -1..1,
        brake 0..1, steering -1..1) (see step()). roadsim.spaces.action_space() builds both.

    Observation Space:
        observation_type "raw" (the default of -v0): a Dict of the engine's own figures, "car"
        (x, y, heading_x, heading_y, speed, gear), "destination" (x, y, size), "vehicles" (one
        row of x, y, heading_x, heading_y, speed, size per vehicle in sight) and
        "vehicle_mask"; see roadsim.spaces.observation_space(). observation_type "ego" (the
        default of -v1): a Box float32 in [-1, 1] in the car's own frame, the car, the
        destination, the ego_vehicles nearest vehicles and ego_rays rays to the road's edge;
        see roadsim.spaces.ego_observation_space().

    Rewards:
        "sparse" (the default of -v0): ARRIVAL_REWARD on arrival, CRASH_REWARD on a crash,
        minus TICK_COST for every tick run. "shaped" (the default of -v1): the same plus
        gamma * phi(s') - phi(s), phi the arrival potential (see the potential property), which
        grows as the car gets close to its destination and slow there (0 after an arrival or a
        crash); over an episode the added terms sum to the potentials at its ends, so the best
        behaviour is the sparse reward's (docs/python/learning.md gives phi and its weights).
        "progress" (the default of -v2): the same with a potential that falls by the same
        amount for every cell of abs(dx) + abs(dy) to the destination, so that its pull does not fade
        behind a slow vehicle, and pays for slowness only within a few cells of it. A callable
        reward(observation, info) -> float replaces them.

    Starting State:
        The scenario as read (or drawn from the family), at tick 0, the car's drive direction
        not yet chosen. The engine draws nothing at random: every reset() of a scenario gives
        the same start. info is {"tick": 0, "outcome": ...}.

    Episode End:
        terminated when the car crashes (its centre off every lane, info["reason"] "off_road";
        or within (car size + vehicle size) / 2 of a vehicle, "contact", info["vehicles"]
        naming them) or arrives (it stands still, speed exactly 0, within size / 2 of the
        destination); truncated once time_limit ticks have run (info["outcome"]
        "time_limit"). An episode over at tick 0 ends in its first step, which moves nothing.
        A step after the one that ended the episode raises roadsim.EpisodeOver until reset().

    Arguments:
        scenario: an input.txt path, or a directory holding input.txt (and perhaps mode.txt). It
            is read once, here. A scenario file that is not there raises FileNotFoundError (an
            OSError); a file the reader refuses raises ValueError with the reader's "Cannot
            parse ..." message.
        action_type: "keys" or "continuous" (see step()).
        render_mode: None; "ansi": render() returns the current frame as text, drawn by roadsim's
            own renderer into an in-memory screen; "rgb_array": that screen as pixels, a uint8
            array of (rows * 16, columns * 8, 3), a built-in 8 x 16 font in xterm's default
            colours; "human": every frame is drawn on this
            terminal, paced to metadata["render_fps"] frames a second: 1 / the pause of the
            scenario's mode.txt (a directory's), else 10. The cursor waits below the scene after
            every frame, so that what you print lands under the picture. The terminal is given
            back on close(), at the end of a `with` block, when the interpreter exits and
            before an uncaught exception's traceback (Ctrl-C's too) is printed.
        reward: "sparse" (or None), "shaped", "progress" or a callable reward(observation, info) -> float
            (see Rewards). Anything else is refused naming the choices.
        observation_type: "raw" or "ego" (see Observation Space).
        ego_vehicles, ego_rays: the "ego" observation's K nearest vehicles (1 to 100) and N rays
            to the road's edge (1 to 360).
        gamma: the learner's discount, in (0, 1], which the "shaped" and "progress" rewards
            discount by.
        screen_size: (columns, rows) of the "ansi" and "rgb_array" screen; by default the
            scene's extent, at least 80 x 24.
        family: instead of a scenario, the name of a scenario family (see roadsim.families()):
            every reset() draws a new scenario from it, see reset(). Exactly one of scenario and
            family is given (else TypeError); an unknown name raises ValueError.
        family_params: the family's parameters, {name: number}; those left out take their
            defaults. A name the family does not have, a number outside the parameter's bounds
            or a fraction where it takes whole numbers raises ValueError, as roadsim-eval
            --param refuses them.

    Version History:
        v0: the engine's figures ("raw" observation) and the "sparse" reward, each bundled
        scenario ("roadsim/Oncoming-v0", ...), each family ("roadsim/OncomingFamily-v0", ...)
        and any scenario ("roadsim/Scenario-v0", scenario=...). v1: the same scenarios with the
        learners' defaults, the "ego" observation and the "shaped" reward. v2: the same with
        the "progress" reward and gamma roadsim.LEARNER_GAMMA (0.995). A later version keeps
        the scenarios and changes only the defaults it names; its id is registered beside the
        earlier ones, which stay as they are.
    """

    metadata = {"render_modes": ["ansi", "rgb_array", "human"], "render_fps": DEFAULT_RENDER_FPS}

    def __init__(self, scenario=None, action_type="keys", render_mode=None, reward=None,
                 screen_size=None, *, family=None, family_params=None, observation_type="raw",
                 gamma=0.99, ego_vehicles=EGO_VEHICLES, ego_rays=EGO_RAYS):
        check_source(scenario, family)
        if render_mode not in (None, "ansi", "rgb_array", "human"):
            raise ValueError("render_mode must be None, 'ansi', 'rgb_array' or 'human', "
                             f"not {render_mode!r}")
        self.action_space = spaces.action_space(action_type)
        callable_reward, reward_type = core_reward(reward)
        self._core = _CoreEnv("" if scenario is None else os.fspath(scenario), family or "",
                              dict(family_params or {}), action_type, render_mode or "",
                              callable_reward, screen_size, observation_type, reward_type,
                              ego_vehicles, ego_rays, gamma)
        self.observation_space = observation_space(observation_type, ego_vehicles, ego_rays)
        self.observation_type = observation_type
        self.reward_type = reward_type if callable_reward is None else "callable"
        self.gamma = gamma
        self.family = family
        self.family_params = dict(family_params or {})
        self.scenario_seed = None
        self.render_mode = render_mode
        self.action_type = action_type
        self._pacer = Pacer(self, self._core.pause)
        if self._pacer.idle and type(self).step is _PACING_STEP:
            # With no frames to pace, step() is the core's own: no Python call around every step
            # (one costs an eighth of a step on a small scenario). A subclass's step, or one
            # patched in, stays. Threads need no lock here: the core holds the GIL through every
            # call, and calls a reward callable only once the step is done and its results taken.
            self.step = self._core.step

    @property
    def scenario_text(self):
        """The current episode's scenario as the text of an input.txt. For a family, the same
        file that `roadsim-eval --generate FAMILY --seed {scenario_seed}` writes."""
        return self._core.scenario_text

    @property
    def time_limit(self):
        """The number of ticks the scenario allows; the episode is truncated after the last."""
        return self._core.time_limit

    @property
    def potential(self):
        """The potential phi of the current state, in [0, 1], that the reward takes the
        discounted difference of: the "progress" reward's for a "progress" environment, else
        the "shaped" reward's arrival potential (whatever this environment's reward is)."""
        return self._core.potential

    @property
    def screen_size(self):
        """(columns, rows) of the scene as drawn."""
        return self._core.screen_size

    @property
    def lanes(self):
        """The road as read, a float64 array: one row per lane, x and y of its corner, its
        length along x and its width along y. The car is on the road while its location lies
        inside some lane."""
        return self._core.lanes

    @property
    def car_parameters(self):
        """The car's fixed figures as read, a dict: size, visible_range, min_speed,
        forward_max_speed, reverse_max_speed, forward_acceleration, reverse_acceleration,
        deceleration, rotation_rate (radians a tick)."""
        return self._core.car_parameters

    def reset(self, *, seed=None, options=None):
        """Starts again from the scenario as read; gives (observation, info) of tick 0.

        seed seeds self.np_random as Gymnasium asks; the engine itself draws nothing at random,
        so every reset gives the same start. options is accepted and unused.
        info is {"tick": 0, "outcome": ...}: "running", or already "arrived" (the car at rest
        in its destination) or "time_limit" (a time limit of 0 or less).

        With a family, every reset starts a new scenario of the family: reset(seed=s) the one of
        seed s (0 .. 2**64 - 1), the scenario that `roadsim-eval --generate FAMILY --seed s`
        writes, and reset() the one of a seed drawn from self.np_random, so that the resets
        after a reset(seed=s) give the same scenarios every time. self.scenario_seed holds the
        current scenario's seed; the scenario's figures (lanes, car_parameters, time_limit,
        scenario_text) are the current scenario's.
        """
        if self.family is not None and seed is not None:
            check_seed(seed)
        super().reset(seed=seed)
        if self.family is not None:
            self.scenario_seed = draw_seed(self.np_random) if seed is None else int(seed)
        result = self._core.reset(self.scenario_seed)
        self._pacer.start()
        return result

    def step(self, action):
        """Runs one tick with `action` as its controls.

        Returns (observation, reward, terminated, truncated, info).

        action, "keys": an int 0..6 pressing no key, W, S, E, Q, A or D for this tick, through
            roadsim's key table: W and S choose forward or reverse (the gear follows at once);
            E gives throttle 0.8 in the chosen direction (none before W or S); Q brake 0.8; A steering -0.8 (left), D
            +0.8 (right). Every control holds for one tick only: no key lets the car roll on in
            neutral, unbraked, straight.
        action, "continuous": (throttle, brake, steering), clamped to the action space; NaN is
            refused. throttle > 0 drives forward, < 0 in reverse, 0 is neutral. In forward gear
            each tick speed becomes min(speed + t * forward_acceleration,
            t * forward_max_speed) for t = abs(throttle): a held throttle t levels off at
            t * forward_max_speed (and a lower throttle than the speed calls for slows the car
            to that level at once). Reverse is the same towards -t * reverse_max_speed. Neutral
            keeps the speed. Then the brake takes brake * deceleration off the speed's size,
            never past 0. Steering turns the heading by steering * rotation_rate *
            min(abs(speed) / min_speed, 1) radians a tick: positive turns clockwise on the screen
            (y grows downwards), to the right of a car driving forward; a standing car does not
            turn.

        Then everything moves by heading * speed and the tick's outcome is judged, as roadsim
        does: "crashed" when the car's centre is off every lane (info["reason"] holds
        "off_road") or within (car size + vehicle size) / 2 of a vehicle ("contact";
        info["vehicles"] holds the ids touched); "arrived" when the car stands still (speed
        exactly 0) within size / 2 of the destination. Either sets terminated. "time_limit"
        sets truncated once time_limit ticks have run.

        info["tick"] counts the ticks run (the moves): after k steps it is k. roadsim-eval's
        "ticks" counts the tick loop's turns, one more than this when the run stopped on a
        crash or an arrival (that turn draws the ending and moves nothing).

        A step after the one that ended the episode raises roadsim.EpisodeOver until reset().
        An episode over at tick 0 ends in its first step, which moves nothing.
        """
        result = self._core.step(action)
        self._pacer.wait()
        return result

    def render(self):
        """"ansi": the current frame as text, one line per row of the screen. "rgb_array": the
        same frame as pixels (uint8, rows * 16 x columns * 8 x 3). "human": None
        (every frame is drawn as it happens). None: None."""
        return self._core.render()

    def close(self):
        """Gives the terminal back ("human") and ends the episode's recording (see
        roadsim.RecordCast); may be called more than once."""
        self._core.close()
        _on_terminal.discard(self)


# Env.step as written above, which an Env with nothing to pace replaces by its core's step.
_PACING_STEP = Env.step
