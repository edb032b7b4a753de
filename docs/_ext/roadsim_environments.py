"""A page per environment of the roadsim package, written when the site is built from what the
installed package registers with Gymnasium and what its families and spaces say, so that a new
id, version or family parameter shows on the site without a page being edited.

The pages go to docs/environments/ (not kept in the repository): one per id name, all of its
versions on it, each with a picture of an episode of the environment, drawn by its rgb_array
render mode, and the episode recorded (roadsim.RecordCast) into the built site's casts/, where
its watch page plays it.
"""

import inspect
import os
import re
import struct
import warnings
import zlib

FOLDER = "environments"

# What the keyword arguments of a registered id mean, for the version history; a value not
# listed is shown as it is.
MEANINGS = {
    ("observation_type", "raw"): 'the engine\'s own figures ("raw"): a dict of the car, the destination and a table of vehicles',
    ("observation_type", "ego"): 'the "ego" observation: one float32 vector in the car\'s frame, scaled into [-1, 1], with rays to the road\'s edge',
    ("reward", None): "the sparse reward: +1 on arrival, -1 on a crash, 0.001 taken every tick",
    ("reward", "sparse"): "the sparse reward: +1 on arrival, -1 on a crash, 0.001 taken every tick",
    ("reward", "shaped"): 'the "shaped" reward: the sparse one plus a difference of arrival potentials, which leaves the best behaviour as it is',
}
DEFAULTS = {"observation_type": "raw", "reward": None}


def png(pixels):
    """An RGB image (rows, columns, 3) of uint8 as the bytes of a PNG file."""
    rows, columns, _ = pixels.shape
    raw = b"".join(b"\0" + pixels[r].tobytes() for r in range(rows))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", columns, rows, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def registered():
    """{name: {version: kwargs}} of the roadsim ids, in the order they were registered."""
    import gymnasium
    import roadsim  # noqa: F401  (registers the ids)

    names = {}
    for env_id, registered in gymnasium.registry.items():
        match = re.fullmatch(r"roadsim/(\w+)-v(\d+)", env_id)
        if match:
            names.setdefault(match.group(1), {})[int(match.group(2))] = dict(registered.kwargs)
    return names


def episode_picture(kwargs, path, cast_folder, cast_name):
    """Drives an episode of seed 0 (W, then E held) for 40 ticks or to its end; writes its last
    frame as a picture and the episode as a recording, cast_folder/cast_name-episode-0.cast.
    Returns the tick and the outcome."""
    import roadsim

    if "scenario" not in kwargs and "family" not in kwargs:
        kwargs = dict(kwargs, scenario=roadsim.EXAMPLES["oncoming"])
    env = roadsim.Env(**dict(kwargs, action_type="keys", render_mode="rgb_array"))
    env = roadsim.RecordCast(env, cast_folder, episode_trigger=lambda n: n == 0, name_prefix=cast_name)
    env.reset(seed=0)
    info = {"tick": 0, "outcome": "running"}
    for tick in range(40):
        *_, terminated, truncated, info = env.step(roadsim.KEY_W if tick == 0 else roadsim.KEY_E)
        if terminated or truncated:
            break
    with open(path, "wb") as out:
        out.write(png(env.render()))
    env.close()
    return info


def meaning(kwargs, key):
    value = kwargs.get(key, DEFAULTS[key])
    return MEANINGS.get((key, value), f"`{key}={value!r}`")


def describe(kwargs):
    """What a version registers: the observation and the reward, and any other argument as set."""
    told = [meaning(kwargs, key) for key in DEFAULTS]
    told += [f"`{key}={value!r}`" for key, value in kwargs.items()
             if key not in DEFAULTS and key not in ("scenario", "family")]
    return "; ".join(told)


def family_table(family):
    lines = ["| parameter | default | range | meaning |", "|---|---|---|---|"]
    for name, p in family["parameters"].items():
        kind = "whole numbers " if p["whole"] else ""
        lines.append(f"| `{name}` | {p['default']} | {kind}{p['min']} to {p['max']} | {p['description']} |")
    return "\n".join(lines)


def made(name, version, kwargs):
    """The unwrapped environment of the id, reset to seed 0; the id of any scenario on the
    oncoming example."""
    import gymnasium
    import roadsim

    extra = {} if "scenario" in kwargs or "family" in kwargs else {"scenario": roadsim.EXAMPLES["oncoming"]}
    with warnings.catch_warnings():
        # An older version is made on purpose: its page says why Gymnasium warns.
        warnings.simplefilter("ignore", DeprecationWarning)
        env = gymnasium.make(f"roadsim/{name}-v{version}", **extra).unwrapped
    env.reset(seed=0)
    return env


def page(name, versions, picture, cast, ended):
    import roadsim

    first, latest = min(versions), max(versions)
    ids = [f"roadsim/{name}-v{v}" for v in sorted(versions)]
    base = versions[first]
    family = roadsim.families().get(base.get("family")) if "family" in base else None
    keys_env = made(name, latest, versions[latest])
    out = [f"# {name}", ""]
    out += [f"![An episode of {ids[-1]}, seed 0: W, then E held; the frame at tick {ended['tick']}"
            f" ({ended['outcome']})]({picture})", "",
            f'The same episode on the watch page: <a href="../watch.html?cast=casts/{cast}">play it</a>.', ""]
    out += ["| | |", "|---|---|"]
    out += [f"| ids | {', '.join(f'`{i}`' for i in ids)} |"]
    out += ['| action space | `Discrete(7)` (`action_type="keys"`, the default) or `Box([-1, 0, -1], 1, (3,), float64)` (`"continuous"`) |']
    for v in sorted(versions):
        space = made(name, v, versions[v]).observation_space
        out += [f"| observation space, v{v} | `{type(space).__name__}`: {', '.join(f'`{k}` {s.shape}' for k, s in space.spaces.items()) if hasattr(space, 'spaces') else f'{space.shape} {space.dtype}, -1 to 1'} |"]
    given = "" if "scenario" in base or "family" in base else ', scenario="path/to/input.txt"'
    out += [f'| made by | `gymnasium.make("{ids[-1]}"{given})` |', ""]

    out += ["## Description", ""]
    if family:
        out += [f"A new scenario of the `{base['family']}` family at every `reset`: {family['description']}. "
                f"It is the scenario `roadsim-eval --generate {base['family']} --seed S` writes "
                "([scenario families](../eval/families.md)).", ""]
    elif "scenario" in base:
        example = os.path.basename(base["scenario"])
        out += [f"The `{example}` example that comes with the package (`roadsim.EXAMPLES[\"{example}\"]`, "
                f"`examples/{example}` in a clone): the same run as `roadsim examples/{example}`.", ""]
    else:
        out += ["Any scenario, given as `scenario=` (an `input.txt`, or a directory holding one): "
                f'`gymnasium.make("{ids[-1]}", scenario="path/to/input.txt")`. The picture is of the '
                "`oncoming` example. See [the scenario format](../guide/scenario.md).", ""]

    out += ["## Action Space", "",
            '`action_type="keys"`: an int 0 to 6, no key, W, S, E, Q, A, D (`roadsim.KEY_NONE` ... '
            "`roadsim.KEY_D`), pressed for one tick through the program's own key table. "
            '`action_type="continuous"`: (throttle -1 to 1, whose sign chooses the gear; brake 0 to 1; '
            "steering -1 to 1). `help(roadsim.Env.step)` says how the car answers them.", ""]
    out += ["## Observation Space", ""]
    for v in sorted(versions):
        out += [f"- v{v}: {meaning(versions[v], 'observation_type')}."]
    out += ["", "[The Python guide](../python/guide.md) has the raw fields, "
            "[learned drivers](../python/learning.md) the ego observation's.", ""]
    out += ["## Rewards", ""]
    for v in sorted(versions):
        out += [f"- v{v}: {meaning(versions[v], 'reward')}."]
    out += [""]
    out += ["## Starting State", ""]
    if family:
        out += ["`reset(seed=s)` starts the family's scenario of seed s; `reset()` one of a seed drawn "
                "from `env.np_random`, so a run of resets after a seeded one is the same every time "
                "(`env.scenario_seed` holds the current seed). The car stands still at its start, in "
                "neutral.", ""]
    else:
        out += ["The scenario as read, at tick 0, the car standing still in neutral: the engine draws "
                "nothing at random, so every episode from the same actions is the same.", ""]
    out += ["## Episode End", "",
            "- Termination: a crash (the car's centre off every lane, or touching a vehicle) or an "
            "arrival (the car standing still, speed exactly 0, within half the destination's size "
            "of its point), on the tick on which `roadsim` would stop.",
            "- Truncation: the scenario's time limit, its first line"
            + (f" (set by the generator: {keys_env.time_limit} ticks for seed 0)." if family
               else f" ({keys_env.time_limit} ticks here)." if "scenario" in base else "."),
            "", '`info["outcome"]` says which: "arrived", "crashed" or "time_limit".', ""]
    set_by_id = sorted({key for kwargs in versions.values() for key in kwargs} - {"scenario", "family"})
    out += ["## Arguments", "", f'`gymnasium.make("{ids[-1]}", **kwargs)` passes them to `roadsim.Env`'
            + (f" (the id sets {', '.join(f'`{k}`' for k in set_by_id)}, as the version history says; "
               "given here, they replace it)" if set_by_id else "")
            + "; the others and their defaults:", ""]
    signature = inspect.signature(roadsim.Env.__init__)
    shown = [f"`{p.name}={p.default!r}`" for p in list(signature.parameters.values())[1:]
             if p.name not in set_by_id and p.name not in ("scenario", "family")]
    out += [", ".join(shown) + ". `help(roadsim.Env)` says what each does.", ""]
    if family:
        out += ["`family_params={...}` sets the family's parameters, checked as `--param` is:", "",
                family_table(family), ""]
    out += ["## Version History", ""]
    for v in sorted(versions, reverse=True):
        out += [f"- v{v}: {describe(versions[v])}."]
    out += [""]
    if latest > first:
        out += [f"Gymnasium warns when `roadsim/{name}-v{first}` is made (\"out of date ... consider "
                f"upgrading to version `v{latest}`\"): it warns whenever an id has a higher version. "
                "Here the versions are different tasks for a learner, another observation or reward "
                "on the same scenarios, not a newer form of one task: "
                f"`-v{first}` stays as it is, bit for bit, and a result on one version is no result "
                "on another. Where the older version is what you mean, the warning can be silenced:", "",
                "```python",
                "import warnings",
                'warnings.filterwarnings("ignore", message=".*is out of date", category=DeprecationWarning)',
                "```", ""]
    given = "" if "scenario" in base or "family" in base else ', scenario=roadsim.EXAMPLES["oncoming"]'
    out += ["```python", "import gymnasium, roadsim", "",
            f'env = gymnasium.make("{ids[-1]}"{given})',
            "observation, info = env.reset(seed=0)",
            "observation, reward, terminated, truncated, info = env.step(env.action_space.sample())",
            "```", ""]
    return "\n".join(out)


def write(path, text):
    """Only a page that changed is written, so that Sphinx reads again only what changed."""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def write_pages(app):
    folder = os.path.join(app.srcdir, FOLDER)
    os.makedirs(folder, exist_ok=True)
    names = registered()
    wanted = set()
    index = ["# Environments", "",
             "Every environment id the package registers, a page for each name with all of its "
             "versions. The pages are written from the installed package when the site is built.", "",
             "| environment | ids |", "|---|---|"]
    for name, versions in names.items():
        slug = name.lower()
        picture = f"{slug}.png"
        casts = os.path.join(app.outdir, "casts")
        ended = episode_picture(versions[max(versions)], os.path.join(folder, picture), casts,
                                f"environment-{slug}")
        text = page(name, versions, picture, f"environment-{slug}-episode-0.cast", ended)
        wanted |= {f"{slug}.md", picture}
        write(os.path.join(folder, f"{slug}.md"), text)
        index.append(f"| [{name}]({slug}.md) | "
                     + ", ".join(f"`roadsim/{name}-v{v}`" for v in sorted(versions)) + " |")
    index += ["", "```{toctree}", ":hidden:", ""] + [name.lower() for name in names] + ["```", ""]
    wanted.add("index.md")
    write(os.path.join(folder, "index.md"), "\n".join(index))
    for stale in set(os.listdir(folder)) - wanted:
        os.remove(os.path.join(folder, stale))


def setup(app):
    app.connect("builder-inited", write_pages)
    return {"parallel_read_safe": True}
