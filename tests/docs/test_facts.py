"""The site says what the programs do and what the manual pages say: the ranges the reader
pulls values into, roadsim-eval's options, both programs' exit codes and the keys.

    pytest tests/docs/test_facts.py     (roadsim and roadsim-eval on PATH)
"""

import json
import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def table_rows(markdown, heading):
    """The cells of the rows of the first table after the heading, header row left out."""
    section = markdown.split(heading, 1)[1]
    rows = []
    for line in section.splitlines():
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:]


def man_section(page, name):
    """The text of a manual page's section, `\\-` read as `-`."""
    text = read(page).replace("\\-", "-")
    return re.split(r"^\.SH ", text.split(f"\n.SH {name}\n", 1)[1], flags=re.M)[0]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def test_the_ranges_table_is_what_the_reader_keeps(tmp_path):
    # Every clamped field far below its range, then far above it: lint says what it kept.
    def scenario(v):
        car = " ".join([v] * 16)
        return f"10\n1 {v} {v} {v} {v}\n0\n{car}\n1 bus {v} {v} {v} 1 0 {v}\n"

    kept = {}
    for value in ("-1e9", "1e9"):
        path = tmp_path / "input.txt"
        path.write_text(scenario(value))
        lint = run("roadsim-eval", "--lint", "--fit", "none", str(path))
        for match in re.finditer(r": (lane|car|vehicle)(?: #1| bus)? (.+) \S+ clamped to (\S+)$",
                                 lint.stdout, re.M):
            kept.setdefault((match.group(1), match.group(2)), []).append(float(match.group(3)))
    assert len(kept) == 24, lint.stdout
    documented = {(record, field): [float(lo), float(hi)]
                  for record, field, lo, hi in table_rows(read("docs/guide/scenario.md"), "## Ranges")}
    assert documented == kept
    # The manual page says the same ranges in a sentence.
    ranges = man_section("man/roadsim.1", "FILES").split("pulled to the nearest", 1)[1]
    ranges = set(re.findall(r"(\d[\d.]*)\.\.(\d[\d.]*)", ranges.split(".PP", 1)[0]))
    assert {(float(lo), float(hi)) for lo, hi in ranges} == {tuple(v) for v in kept.values()}


def test_every_option_of_roadsim_eval_is_in_its_manual_page_and_on_the_site():
    help_text = run("roadsim-eval", "--help").stdout
    options = set(re.findall(r"^\s+(?:-\w,)?(--[a-z-]+)", help_text, re.M))
    assert {"--lint", "--cast", "--generate", "--help"} <= options
    manual = read("man/roadsim-eval.1").replace("\\-", "-")
    documented = set()
    for row in table_rows(read("docs/eval/roadsim-eval.md"), "## Options"):
        documented |= set(re.findall(r"(--[a-z-]+)", row[0]))
    assert sorted(o for o in options if o not in manual) == []
    assert documented == options


@pytest.mark.parametrize("program, heading, manual_codes", [
    ("roadsim", "## roadsim\n", lambda s: re.findall(r"^\.TP\n\.B (\d+)$", s, re.M)),
    ("roadsim-eval", "## roadsim-eval\n", lambda s: re.findall(r"\b(\d+) (?:when|for)\b", s)),
])
def test_the_exit_codes_on_the_site_are_those_of_the_manual_page(program, heading, manual_codes):
    site = [row[0] for row in table_rows(read("docs/guide/exit-codes.md"), heading)]
    manual = manual_codes(man_section(f"man/{program}.1", "EXIT STATUS"))
    assert site and sorted(site, key=int) == sorted(manual, key=int)


def test_the_keys_on_the_site_are_those_of_the_manual_page():
    site = {key.strip() for row in table_rows(read("docs/guide/driving.md"), "## Keys")
            for key in row[0].split("/")}
    section = man_section("man/roadsim.1", "KEYS")
    manual = set(re.findall(r"^\.B ([A-Z])$", section, re.M))
    manual |= {k for pair in re.findall(r'^\.BR ([A-Z]) ", " ([A-Z])$', section, re.M) for k in pair}
    assert site == manual == set("WSEQAD")


def tool_families():
    """{family: {parameter: default}} as `roadsim-eval --families` lists them."""
    families, current = {}, None
    for line in run("roadsim-eval", "--families").stdout.splitlines():
        if not line.startswith(" "):
            current = families.setdefault(line.split(":", 1)[0], {})
        else:
            name, default = line.split()[0].split("=")
            current[name] = float(default)
    return families


def test_the_families_and_their_parameters_are_those_of_the_tool():
    families = tool_families()
    assert {"oncoming", "overtake", "crossing"} <= set(families)
    section = man_section("man/roadsim-eval.1", "SCENARIO FAMILIES").split("The families:", 1)[1]
    manual = {}
    for name, body in re.findall(r"^\.TP\n\.B (\w+)\n(.*?)(?=^\.TP|^\.PP|\Z)", section, re.M | re.S):
        listed = re.search(r"^\.BR (.*) \.$", body, re.M).group(1)
        manual[name] = sorted(re.findall(r"(\w+)", listed.replace('", "', " ")))
    assert manual == {family: sorted(parameters) for family, parameters in families.items()}
    site = {}
    for line in read("docs/eval/families.md").splitlines():
        row = [cell.strip() for cell in line.strip("|").split("|")]
        if line.startswith("| `"):
            site[row[0].strip("`")] = {name: float(default)
                                       for name, default in re.findall(r"`(\w+)` \(([\d.]+)\)", row[2])}
    assert site == families


def test_the_report_fields_are_those_the_tool_writes(tmp_path):
    (tmp_path / "keys.txt").write_text("weeeeeeeee")
    run("roadsim-eval", "--generate", "crossing", "--seed", "1", str(tmp_path))
    root = os.path.join(ROOT, "examples")
    # A name that is not UTF-8 brings the field that spells its bytes.
    odd = tmp_path / os.fsdecode(b"odd-\xff")
    shutil.copytree(os.path.join(root, "creep"), odd)
    lines = []
    for arguments in (["--keys", str(tmp_path / "keys.txt"), os.path.join(root, "oncoming")],
                      [os.path.join(root, "creep"), str(tmp_path / "crossing-1"),
                       str(tmp_path / "absent"), str(odd)]):
        lines += run("roadsim-eval", "--format", "jsonl", *arguments).stdout.splitlines()
    reports = [json.loads(line) for line in lines]
    assert {r["outcome"] for r in reports} == {"crashed", "arrived", "time_limit", "error"}
    section = man_section("man/roadsim-eval.1", "REPORT")
    manual = []
    for listed in re.findall(r"^\.TP\n\.BR? (.*)$", section, re.M):
        manual += re.findall(r"(\w+)", listed.replace('", "', " "))
    for report in reports:
        # Each line's fields come in the manual's order.
        assert [f for f in manual if f in report] == list(report)
    assert set(manual) == {field for report in reports for field in report}
    site = set()
    for row in table_rows(read("docs/eval/roadsim-eval.md"), "## The report"):
        site |= set(re.findall(r"`(\w+)`", row[0]))
    assert site == set(manual)
