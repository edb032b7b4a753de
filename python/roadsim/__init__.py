"""roadsim: the roadsim driving engine as Gymnasium environments::

    import gymnasium, roadsim
    env = gymnasium.make("roadsim/Oncoming-v0", action_type="keys")
    env = gymnasium.make("roadsim/Scenario-v0", scenario="path/to/input.txt")
    env = roadsim.Env("examples/oncoming", action_type="continuous")
    env = gymnasium.make("roadsim/OvertakeFamily-v0")   # a new scenario of the family every reset
    env = roadsim.Env(family="oncoming", family_params={"density": 0.8})
    envs = gymnasium.make_vec("roadsim/Oncoming-v0", num_envs=64)   # a roadsim.VectorEnv
    env = roadsim.RecordCast(env, "casts")   # episodes as asciinema recordings

One step is one tick of the engine's own loop, with the action as that tick's controls. The ids
registered on import: "roadsim/Scenario-v0" (any scenario, given as scenario=...), one per
scenario bundled with the package ("roadsim/Oncoming-v0", ...) and one per scenario family
("roadsim/OncomingFamily-v0", ...; roadsim.families() lists the families). Each id has a
"-v1" twin ("roadsim/OvertakeFamily-v1", ...) with the learners' defaults: the "ego"
observation and the "shaped" reward; and a "-v2" twin with the "ego" observation, the
"progress" reward and gamma LEARNER_GAMMA, which roadsim/hyperparams/ppo.yml has PPO settings for
(see docs/python/learning.md). See roadsim.Env,
roadsim.VectorEnv and roadsim.RecordCast; help(roadsim.Env.step) says how the car answers its
controls.
"""

import os

import gymnasium

# The discount of the -v2 ids' "progress" reward and of the PPO settings shipped for them: the
# shaping telescopes only when the learner discounts by the potential's own gamma.
LEARNER_GAMMA = 0.995

# The constants of the engine and the key table: KEYS, OUTCOMES, CAR_FIELDS and the rest.
from ._roadsim import (ARRIVAL_REWARD, CAR_FIELDS, CRASH_REWARD, DESTINATION_FIELDS, GEAR_FORWARD,
                       GEAR_NEUTRAL, GEAR_REVERSE, KEY_A, KEY_D, KEY_E, KEY_NONE, KEY_Q, KEY_S,
                       KEY_W, KEYS, MAX_SPEED, OUTCOMES, TICK_COST, VEHICLE_FIELDS, VEHICLE_ROWS,
                       EGO_VEHICLES, EGO_RAYS, MAX_EGO_VEHICLES, MAX_EGO_RAYS, EGO_SIGHT_RANGE,
                       EGO_SPEED_RANGE, EGO_DESTINATION_RANGE, EGO_DESTINATION_NEAR, EGO_SIZE_RANGE,
                       EGO_CAR_FIELDS, EGO_DESTINATION_FIELDS, EGO_VEHICLE_FIELDS, APPROACH_WEIGHT,
                       SETTLE_WEIGHT, APPROACH_RANGE, PROGRESS_WEIGHT, PROGRESS_RANGE, SETTLE_RANGE, EpisodeOver, ego_size, __version__)
from .env import Env, families
from .record_cast import RecordCast
from .spaces import action_space, ego_observation_space, observation_space
from .vector_env import VectorEnv, make_vector
from .parallel_vector_env import ParallelVectorEnv


def parallel_env(scenario=None, **kwargs):
    """A world of several cars as a PettingZoo ParallelEnv, one agent per car: a
    roadsim.parallel_cars.ParallelEnv (see it for the arguments). Needs pettingzoo."""
    from .parallel_cars import ParallelEnv
    return ParallelEnv(scenario, **kwargs)


__all__ = ["Env", "VectorEnv", "parallel_env", "ParallelVectorEnv", "RecordCast", "families", "EpisodeOver", "make_vector",
           "observation_space", "action_space", "KEYS", "OUTCOMES", "CAR_FIELDS", "DESTINATION_FIELDS", "VEHICLE_FIELDS",
           "VEHICLE_ROWS", "MAX_SPEED", "ARRIVAL_REWARD", "CRASH_REWARD", "TICK_COST",
           "EXAMPLES", "__version__", "ego_observation_space", "ego_size", "EGO_VEHICLES",
           "EGO_RAYS", "MAX_EGO_VEHICLES", "MAX_EGO_RAYS", "EGO_SIGHT_RANGE", "EGO_SPEED_RANGE",
           "EGO_DESTINATION_RANGE", "EGO_DESTINATION_NEAR", "EGO_SIZE_RANGE", "EGO_CAR_FIELDS",
           "EGO_DESTINATION_FIELDS", "EGO_VEHICLE_FIELDS", "APPROACH_WEIGHT", "SETTLE_WEIGHT",
           "APPROACH_RANGE", "PROGRESS_WEIGHT", "PROGRESS_RANGE", "SETTLE_RANGE", "LEARNER_GAMMA"]

# The scenarios that come with the package, by name: {"oncoming": ".../examples/oncoming", ...}.
_EXAMPLES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "examples")
EXAMPLES = {}
if os.path.isdir(_EXAMPLES_DIR):
    EXAMPLES = {name: os.path.join(_EXAMPLES_DIR, name) for name in sorted(os.listdir(_EXAMPLES_DIR))
                if os.path.isfile(os.path.join(_EXAMPLES_DIR, name, "input.txt"))}


def _register():
    """Registers the ids with Gymnasium (once, however often the package is reloaded)."""
    ids = {"roadsim/Scenario-v0": {}}
    ids.update({f"roadsim/{name.capitalize()}-v0": {"scenario": path}
                for name, path in EXAMPLES.items()})
    ids.update({f"roadsim/{name.capitalize()}Family-v0": {"family": name} for name in families()})
    # Version 1: the same scenarios with the learners' defaults, the "ego" observation and the
    # "shaped" reward.
    learners = {"observation_type": "ego", "reward": "shaped"}
    ids.update({key.replace("-v0", "-v1"): dict(kwargs, **learners)
                for key, kwargs in list(ids.items()) if key.endswith("-v0")})
    # Version 2: the "progress" reward, whose pull does not fade far from the destination, with
    # the discount of the settings PPO learns them with (python/roadsim/hyperparams/ppo.yml).
    v2 = dict(learners, reward="progress", gamma=LEARNER_GAMMA)
    ids.update({key.replace("-v0", "-v2"): dict(kwargs, **v2)
                for key, kwargs in list(ids.items()) if key.endswith("-v0")})
    for env_id, kwargs in ids.items():
        if env_id not in gymnasium.registry:
            gymnasium.register(id=env_id, entry_point="roadsim.env:Env",
                               vector_entry_point="roadsim.vector_env:make_vector", kwargs=kwargs)


_register()
