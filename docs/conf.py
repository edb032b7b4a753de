# The documentation site: Markdown pages (MyST) in this folder, the Python reference taken from
# the installed package's docstrings. Built by `scripts/test.sh docs` into build/docs/html.
import logging
import os
import re
import shutil
import sys

project = "roadsim"
author = "the roadsim developers"
copyright = "2026, the roadsim developers; MIT License"
with open("../CMakeLists.txt", encoding="utf-8") as cmake_lists:
    release = re.search(r"project\(roadsim VERSION ([0-9.]+)", cmake_lists.read()).group(1)
version = release

# The environments' pages are written from the installed package's registry (_ext).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "_ext"))
extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon", "sphinx.ext.doctest",
              "roadsim_environments"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build", "_ext"]
# A console block's output may hold what the shell lexer cannot colour (a lone quote); it is then
# shown plain, which is no fault of the page.
suppress_warnings = ["misc.highlighting_failure"]

# Links between pages are written as relative .md links, so that they work on the repository's
# web view too; headings get anchors for links to a section.
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence"]

# Every reference must resolve, except those into other projects (no network in the build).
nitpicky = True
nitpick_ignore_regex = [
    (r"py:.*", r"(gymnasium|numpy|np|os)(\..*)?"),
    (r"py:.*", r"(Any|Callable|Iterable|Sequence|Mapping|NDArray|ArrayLike|PathLike)"),
]

autodoc_member_order = "bysource"
# The sections Gymnasium's own environments document themselves with, each shown as a heading.
napoleon_custom_sections = ["Description", "Action Space", "Observation Space", "Rewards",
                            "Starting State", "Episode End", "Version History"]
autodoc_typehints = "description"
# roadsim.sb3 is documented without Stable-Baselines3 (and PyTorch) installed.
autodoc_mock_imports = ["stable_baselines3"]

# Commands are shown as typed: `--seed`, never an en dash, and straight quotes.
smartquotes = False

html_theme = "furo"
html_title = f"roadsim {release}"
# The recording player page at the top of the site; its recordings (docs/casts) and the asciinema
# player (web/'s npm package, after `npm ci --prefix web`) are copied beside it when the site is
# written, so that the built folder plays them on its own.
html_extra_path = ["watch.html"]
PLAYER = os.path.join("..", "web", "node_modules", "asciinema-player", "dist", "bundle")


class _EmptyGlob(logging.Filter):
    """The guide, roadsim-eval and Python sections take every page of their folder (a glob after
    the pages listed in order): a glob left with no page of its own is no fault."""

    def filter(self, record):
        return "didn't match any documents" not in record.getMessage()


def _drop_marks(app, doctree):
    """A block's first line `# needs: WHAT` tells the tests what it needs (tests/docs); the site's
    reader is spared it."""
    from docutils import nodes

    for block in doctree.findall(nodes.literal_block):
        text = block.astext()
        if re.match(r"# needs: \w+\n", text):
            rest = text.split("\n", 1)[1]
            block.children = [nodes.Text(rest)]
            block.rawsource = rest


def _copy_watch_page_files(app, exception):
    if exception is not None or app.builder.format != "html":
        return
    shutil.copytree(os.path.join(app.srcdir, "casts"), os.path.join(app.outdir, "casts"),
                    dirs_exist_ok=True)
    player = os.path.join(app.srcdir, PLAYER)
    if not os.path.isdir(player):
        # Not a fault of the pages: the site is whole but for the watch page's player.
        from sphinx.util import logging as sphinx_logging

        sphinx_logging.getLogger(__name__).info(
            "watch.html: no asciinema player in %s (npm ci --prefix web); the page will say so",
            os.path.normpath(player))
        return
    os.makedirs(os.path.join(app.outdir, "player"), exist_ok=True)
    for name in ("asciinema-player.min.js", "asciinema-player.css"):
        shutil.copy2(os.path.join(player, name), os.path.join(app.outdir, "player", name))


def setup(app):
    logging.getLogger("sphinx.sphinx.directives.other").addFilter(_EmptyGlob())
    app.connect("doctree-read", _drop_marks)
    app.connect("build-finished", _copy_watch_page_files)
