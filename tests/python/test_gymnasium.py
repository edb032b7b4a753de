"""With a gymnasium package importable, Env is a gymnasium.Env with gymnasium's spaces. A stand-in
package of that name shows the wiring; the real one is not a Debian package."""

import subprocess
import sys

from conftest import EXAMPLES

STAND_IN = '''
import numpy as np

class Env:
    def reset(self, *, seed=None, options=None):
        self.seeded = seed

class _Space:
    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs

class spaces:
    class Box(_Space): pass
    class Discrete(_Space): pass
    class MultiBinary(_Space): pass
    class Dict(_Space): pass
'''

CHECK = f'''
import gymnasium, roadsim
env = roadsim.Env({str(EXAMPLES[0])!r})
assert isinstance(env, gymnasium.Env)
assert isinstance(env.observation_space, gymnasium.spaces.Dict)
assert isinstance(env.action_space, gymnasium.spaces.Discrete)
observation, info = env.reset(seed=5)
assert env.seeded == 5 and info["tick"] == 0
print("ok")
'''


def test_env_is_a_gymnasium_env_when_gymnasium_is_importable(tmp_path):
    (tmp_path / "gymnasium.py").write_text(STAND_IN)
    path = [str(tmp_path)] + sys.path
    result = subprocess.run([sys.executable, "-c", f"import sys; sys.path[:0] = {path!r}\n" + CHECK],
                            capture_output=True, text=True)
    assert result.stdout == "ok\n", result.stderr
