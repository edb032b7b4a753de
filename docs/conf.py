# The documentation site: Markdown pages (MyST) in this folder, the Python reference taken from
# the installed package's docstrings. Built by `scripts/test.sh docs` into build/docs/html.
import logging
import re

project = "roadsim"
author = "the roadsim developers"
with open("../CMakeLists.txt", encoding="utf-8") as cmake_lists:
    release = re.search(r"project\(roadsim VERSION ([0-9.]+)", cmake_lists.read()).group(1)
version = release

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon", "sphinx.ext.doctest"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build"]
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

html_theme = "furo"
html_title = f"roadsim {release}"
# The recording player page, at the same path under the site as in the repository.
html_extra_path = ["watch.html"]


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


def setup(app):
    logging.getLogger("sphinx.sphinx.directives.other").addFilter(_EmptyGlob())
    app.connect("doctree-read", _drop_marks)
