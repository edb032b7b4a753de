"""Runs every shell block and Python example of the given Markdown pages as written, each page
in a scratch copy of the repository, and says how many ran and which were marked.

    run_blocks.py --repo DIR --bin DIR [--bin DIR]... --venv DIR PAGE...

Blocks, by the fence's language:
  sh, bash, shell   run with bash (errexit, pipefail) in the page's copy, one after the other
  console           each `$ ` line is run and its output (standard output and error) compared
                    with the lines that follow it, white space aside; it must exit with 0
  pycon             doctest, output compared, one namespace for the page
  python            run as a script with the venv's interpreter
A block whose first line is `# needs: WHAT` is counted and passed over: it is run by the tests
that start what it needs. The programs of the --bin folders come first on PATH, and `venv` in
the copy stands for --venv, as `python3 -m venv venv && venv/bin/pip install .` would make it.
Run with the venv's interpreter (the doctests import roadsim).
"""

import argparse
import collections
import doctest
import os
import re
import shutil
import subprocess
import sys
import tempfile

SHELL = {"sh", "bash", "shell"}
MARKS = {"terminal", "root", "cluster", "training", "build"}
TIMEOUT = 300

Block = collections.namedtuple("Block", "language line text")


def blocks(path):
    """The fenced blocks of a Markdown page, with the line each starts on."""
    found, fence, language, start, lines = [], None, None, 0, []
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            stripped = line.strip()
            if fence is None:
                match = re.match(r"^(`{3,}|~{3,})\s*([^\s`]*)", stripped)
                if match:
                    fence, language, start, lines = match.group(1), match.group(2), number, []
            elif stripped.startswith(fence) and stripped.strip(fence[0]) == "":
                found.append(Block(language.lower(), start, "".join(lines)))
                fence = None
            else:
                lines.append(line)
    return found


def mark(block):
    first = block.text.split("\n", 1)[0].strip()
    match = re.match(r"#\s*needs:\s*(\S+)", first)
    if not match:
        return None
    if match.group(1) not in MARKS:
        raise SystemExit(f"unknown mark '{first}' (marks: {', '.join(sorted(MARKS))})")
    return match.group(1)


def scratch_copy(repo, venv):
    """The repository's tracked files, as a fresh clone has them, in a new folder: never a venv,
    a build folder or anything else that is not in the repository."""
    listed = subprocess.run(["git", "-C", repo, "ls-files", "-z", "--cached"], check=True,
                            capture_output=True).stdout
    copy = tempfile.mkdtemp(prefix="roadsim-docs-")
    for name in filter(None, listed.decode().split("\0")):
        source = os.path.join(repo, name)
        if not os.path.lexists(source):
            continue  # deleted in the work tree, not yet in the index
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    os.symlink(os.path.abspath(venv), os.path.join(copy, "venv"))
    return copy


def normalised(text):
    lines = [" ".join(line.split()) for line in text.splitlines()]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def console_steps(text):
    """(command, expected output) for each `$ ` line of a console block."""
    steps, command, output = [], None, []
    for line in text.splitlines():
        if line.startswith("$ ") and not (command and command.endswith("\\")):
            if command is not None:
                steps.append((command, "\n".join(output)))
            command, output = line[2:], []
        elif command is not None and command.endswith("\\") and not output:
            command += "\n" + line
        elif command is not None:
            output.append(line)
    if command is not None:
        steps.append((command, "\n".join(output)))
    return steps


def run_shell(script, cwd, env):
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT)


def run_page(path, args, env, counts):
    """Runs the page's blocks; returns the failures, each a message."""
    todo = [b for b in blocks(path) if b.language in SHELL | {"console", "pycon", "python"}]
    if not todo:
        return []
    where = os.path.relpath(path, args.repo)
    failures = []
    copy = scratch_copy(args.repo, args.venv)
    namespace = {"__name__": "__docs__"}
    here = os.getcwd()
    try:
        for block in todo:
            label = f"{where}:{block.line}"
            needs = mark(block)
            if needs:
                counts[f"marked {needs}"] += 1
                print(f"marked  {label}: needs {needs}")
                continue
            if block.language in SHELL:
                counts["shell"] += 1
                result = run_shell(block.text, copy, env)
                if result.returncode != 0:
                    failures.append(f"{label}: exit {result.returncode}\n{block.text}{result.stdout}")
            elif block.language == "console":
                counts["console"] += 1
                for command, expected in console_steps(block.text):
                    result = run_shell(command, copy, env)
                    if result.returncode != 0 or normalised(result.stdout) != normalised(expected):
                        failures.append(f"{label}: $ {command}\nexit {result.returncode}; expected:\n"
                                        f"{expected}\ngot:\n{result.stdout}")
            elif block.language == "pycon":
                counts["python"] += 1
                os.chdir(copy)
                test = doctest.DocTestParser().get_doctest(block.text, namespace, label, path,
                                                           block.line)
                runner = doctest.DocTestRunner(
                    optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
                out = []
                runner.run(test, out=out.append, clear_globs=False)
                os.chdir(here)
                if runner.failures:
                    failures.append(f"{label}:\n" + "".join(out))
            else:
                counts["python"] += 1
                result = subprocess.run([os.path.join(args.venv, "bin", "python"), "-c", block.text],
                                        cwd=copy, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, timeout=TIMEOUT)
                if result.returncode != 0:
                    failures.append(f"{label}: exit {result.returncode}\n{result.stdout}")
            print(f"{'FAILED' if failures and failures[-1].startswith(label) else 'ran'}"
                  f"     {label}: {block.language}")
    finally:
        os.chdir(here)
        shutil.rmtree(copy, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    parser.add_argument("--bin", action="append", default=[])
    parser.add_argument("--venv", required=True)
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    args.repo, args.venv = os.path.abspath(args.repo), os.path.abspath(args.venv)
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([os.path.abspath(b) for b in args.bin] + [env.get("PATH", "")])
    counts = collections.Counter()
    failures = []
    for page in args.pages:
        failures += run_page(os.path.abspath(page), args, env, counts)
    for failure in failures:
        print(f"\nFAILED {failure}", file=sys.stderr)
    print("documented blocks: " + ", ".join(f"{n} {what}" for what, n in sorted(counts.items()))
          + f"; {len(failures)} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
