"""The project's own papers: the license named alike everywhere, a citation file that cffconvert
(the Citation File Format's own tool) accepts, and a changelog entry for the version built.

    pytest tests/docs/test_papers.py
"""

import os
import re
import subprocess
import sys
import tomllib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def version():
    return re.search(r"project\(roadsim VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)


def cffconvert(*arguments):
    # The venv's own command, beside its interpreter.
    program = os.path.join(os.path.dirname(sys.executable), "cffconvert")
    return subprocess.run([program, *arguments], capture_output=True, text=True)


def test_the_license_is_named_alike_in_the_file_the_package_and_the_site():
    assert read("LICENSE").startswith("MIT License\n")
    assert tomllib.loads(read("pyproject.toml"))["project"]["license"] == {"text": "MIT"}
    assert "MIT License" in re.search(r'^copyright = "(.*)"$', read("docs/conf.py"), re.M).group(1)


def test_the_citation_file_is_valid_and_cites_the_version_built(tmp_path):
    validated = cffconvert("--validate", "-i", os.path.join(ROOT, "CITATION.cff"))
    assert validated.returncode == 0, validated.stdout + validated.stderr
    converted = cffconvert("-f", "apalike", "-i", os.path.join(ROOT, "CITATION.cff"))
    assert f"(version {version()})" in converted.stdout
    assert "MIT" in cffconvert("-f", "zenodo", "-i", os.path.join(ROOT, "CITATION.cff")).stdout
    # The tool refuses what the format does not allow, so that a pass above means something.
    broken = tmp_path / "CITATION.cff"
    broken.write_text(read("CITATION.cff").replace("cff-version: 1.2.0", "cff-version: 1.2.0\nrating: 5"))
    assert cffconvert("--validate", "-i", str(broken)).returncode != 0


def test_the_changelog_has_the_version_built():
    headings = re.findall(r"^## (\S+)", read("CHANGELOG.md"), re.M)
    assert headings and headings[0] == version()
