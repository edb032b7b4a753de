"""`cmake --install` puts the package where the interpreter finds it under the prefix."""

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES

BUILD_DIR = os.environ.get("ROADSIM_BUILD_DIR")


@pytest.mark.skipif(not BUILD_DIR, reason="ROADSIM_BUILD_DIR names no build tree")
def test_the_installed_package_imports_and_steps(tmp_path):
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(tmp_path / "prefix"),
                    "--component", "python"], check=True, capture_output=True)
    packages = list((tmp_path / "prefix").glob("lib/python3*/*-packages/roadsim/__init__.py"))
    assert len(packages) == 1
    check = ("import roadsim; env = roadsim.Env(%r); env.reset(); "
             "print(roadsim.__file__); print(env.step(0)[4])" % str(EXAMPLES[0]))
    result = subprocess.run([sys.executable, "-c", check], cwd=tmp_path, capture_output=True,
                            text=True, env=dict(os.environ, PYTHONPATH=str(packages[0].parents[1])))
    assert result.stdout == f"{packages[0]}\n{{'tick': 1, 'outcome': 'running'}}\n", result.stderr
