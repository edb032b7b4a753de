"""More threads than the system starts: every environment that runs threads raises, and the
process goes on, instead of the interpreter ending in "terminate called"."""

import subprocess
import sys

import pytest

from conftest import EXAMPLES

# Run in a process of its own under an address space with room for a few dozen thread stacks
# beyond what the interpreter and its libraries map: the limit would hold for the rest of the
# tests' process too.
SCRIPT = r"""
import resource, sys
import numpy as np
import roadsim
make = {
    "VectorEnv": lambda threads: roadsim.VectorEnv([sys.argv[1]] * 4, threads=threads),
    "ParallelVectorEnv": lambda threads: roadsim.ParallelVectorEnv(
        family="crossing", num_worlds=4, threads=threads),
}[sys.argv[2]]
with open("/proc/self/statm") as statm:
    mapped = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + (256 << 20),) * 2)
try:
    make(100000)
except RuntimeError as error:
    assert "cannot start thread" in str(error), error
else:
    sys.exit("started")
# The threads started before the refusal are gone: these find room.
for _ in range(10):
    env = make(8)
    env.reset(seed=1)
    env.close()
print("refused")
"""


@pytest.mark.parametrize("kind", ["VectorEnv", "ParallelVectorEnv"])
def test_threads_the_system_refuses_raise_and_leave_nothing_running(kind):
    ran = subprocess.run([sys.executable, "-c", SCRIPT, str(EXAMPLES[0]), kind],
                         capture_output=True, text=True, timeout=60)
    assert (ran.returncode, ran.stdout.strip()) == (0, "refused"), ran.stderr
