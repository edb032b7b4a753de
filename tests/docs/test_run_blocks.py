"""The docs test's scratch copy holds what a fresh clone holds: the tracked files, never a venv,
a build folder or a file not yet added.

    pytest tests/docs/test_run_blocks.py
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_blocks  # noqa: E402


def git(repo, *arguments):
    subprocess.run(["git", "-C", str(repo), *arguments], check=True, capture_output=True)


def test_the_scratch_copy_holds_the_tracked_files_alone(tmp_path):
    repo, venv = tmp_path / "clone", tmp_path / "the-venv"
    for name in ("README.md", "docs/page.md", "examples/creep/input.txt", "deleted.txt"):
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_text(name)
    (repo / ".gitignore").write_text("/venv/\n/build/\n")
    git(repo, "init", "-q")
    git(repo, "add", ".")
    git(repo, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "files")
    (repo / "deleted.txt").unlink()
    # What a reader following the guide leaves in a clone, and a page not yet added.
    for name in ("venv/lib/big.so", "build/run/roadsim", "docs/new.md"):
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_text(name)
    venv.mkdir()
    copy = run_blocks.scratch_copy(str(repo), str(venv))
    try:
        found = sorted(os.path.relpath(os.path.join(folder, name), copy)
                       for folder, dirs, files in os.walk(copy) for name in files + [
                           d for d in dirs if os.path.islink(os.path.join(folder, d))])
        assert found == [".gitignore", "README.md", "docs/page.md", "examples/creep/input.txt",
                         "venv"]
        assert os.path.realpath(os.path.join(copy, "venv")) == str(venv)
    finally:
        subprocess.run(["rm", "-rf", copy], check=True)
