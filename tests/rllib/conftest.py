"""Ray's token authentication for the tests' local Ray, with a token of their own: set before
Ray is imported (it reads the settings once), so that nothing is written to the home directory."""

import os
import secrets
import shutil
import tempfile

_folder = tempfile.mkdtemp(prefix="roadsim-rllib-test-")
with open(os.path.join(_folder, "auth_token"), "w") as _token:
    _token.write(secrets.token_hex(32))
# One OpenMP thread for PyTorch: the local env runners' and learners' networks are tiny, and
# threads spinning on cores that other work holds made these tests twenty times slower.
os.environ.update(OMP_NUM_THREADS="1", RAY_AUTH_MODE="token", RAY_AUTH_TOKEN_PATH=os.path.join(_folder, "auth_token"),
                  RAY_USAGE_STATS_ENABLED="0", RAY_TMPDIR=_folder)


def pytest_unconfigure(config):
    shutil.rmtree(_folder, ignore_errors=True)
