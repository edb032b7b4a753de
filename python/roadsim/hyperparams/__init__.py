"""roadsim.hyperparams: the learners' settings per environment id, as RL Zoo files.

    import roadsim.hyperparams
    roadsim.hyperparams.path("ppo")      # the file, for rl_zoo3.train --conf-file
    roadsim.hyperparams.load("roadsim/CreepFamily-v1")
    # {"policy": "MlpPolicy", "n_envs": 64, "n_timesteps": 2000000.0, "n_steps": 256, ...}
    roadsim.hyperparams.ppo_arguments(entry)   # (policy, n_envs, n_timesteps, env_kwargs,
                                               #  PPO's keyword arguments)

The files are the RL Zoo's own format (one per algorithm, keyed by Gymnasium id), read by
`python -m rl_zoo3.train --conf-file` as they are; ppo_arguments() reads an entry as the RL Zoo
does for the keys roadsim's entries use. Needs PyYAML.
"""

import ast
import os

_FOLDER = os.path.dirname(os.path.abspath(__file__))
# Keys of an entry the RL Zoo reads itself rather than passing to the algorithm; an entry with
# one ppo_arguments() does not follow is refused rather than trained without it.
_ZOO_ONLY = ("normalize", "normalize_kwargs", "env_wrapper", "frame_stack", "callback",
             "vec_env_wrapper", "n_envs_eval")


def path(algo="ppo"):
    """The hyperparameter file of an algorithm ("ppo")."""
    return os.path.join(_FOLDER, f"{algo}.yml")


def load(env_id, algo="ppo", file=None):
    """The entry of env_id in the algorithm's file (or in `file`), a new dict; KeyError naming
    the ids it has when it has none for env_id."""
    import yaml
    with open(file or path(algo)) as f:
        entries = yaml.safe_load(f) or {}
    if env_id not in entries:
        raise KeyError(f"no {algo} settings for {env_id} in {file or path(algo)} (it has "
                       f"{', '.join(sorted(entries))})")
    return dict(entries[env_id])


def ppo_arguments(entry):
    """(policy, n_envs, n_timesteps, env_kwargs, kwargs) of an entry: the policy name, the
    number of environments, the steps to train, the environment's keyword arguments and the
    keyword arguments for PPO(policy, envs, **kwargs). Schedules "lin_X" become linear
    schedules from X to 0, and policy_kwargs a dict (written as the RL Zoo writes it, as
    "dict(net_arch=[64, 64], activation_fn=nn.Tanh)")."""
    entry = dict(entry)
    unread = [key for key in _ZOO_ONLY if entry.get(key)]
    if unread:
        raise ValueError(f"settings the RL Zoo applies itself, which train.py does not: "
                         f"{', '.join(unread)}")
    for key in _ZOO_ONLY:
        entry.pop(key, None)
    policy = entry.pop("policy", "MlpPolicy")
    n_envs = int(entry.pop("n_envs", 1))
    n_timesteps = int(entry.pop("n_timesteps", 1_000_000))
    env_kwargs = dict(entry.pop("env_kwargs", None) or {})
    for key in ("learning_rate", "clip_range", "clip_range_vf"):
        if isinstance(entry.get(key), str):
            entry[key] = _schedule(entry[key])
    if isinstance(entry.get("policy_kwargs"), str):
        entry["policy_kwargs"] = _policy_kwargs(entry["policy_kwargs"])
    return policy, n_envs, n_timesteps, env_kwargs, entry


def _schedule(text):
    kind, _, value = text.partition("_")
    if kind != "lin":
        raise ValueError(f"unknown schedule {text!r} (lin_X is known)")
    start = float(value)
    return lambda progress_remaining: progress_remaining * start


def _policy_kwargs(text):
    """dict(...) of literals and torch.nn names, read without running the text."""
    call = ast.parse(text, mode="eval").body
    if not (isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
            and call.func.id == "dict" and not call.args):
        raise ValueError(f"policy_kwargs must be dict(NAME=VALUE, ...), not {text!r}")
    kwargs = {}
    for keyword in call.keywords:
        node = keyword.value
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) \
                and node.value.id == "nn":
            import torch.nn
            kwargs[keyword.arg] = getattr(torch.nn, node.attr)
        else:
            kwargs[keyword.arg] = ast.literal_eval(node)
    return kwargs
