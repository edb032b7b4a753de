"""The site as Sphinx wrote it (build/docs/html, or ROADSIM_SITE): commands are shown as typed, and
the Python reference has an entry of its own for every public name of roadsim, roadsim.sb3 and
roadsim.spaces.

    pytest tests/docs/test_site.py     (after the site is built; scripts/test.sh docs builds it)
"""

import inspect
import os
import types

import bs4
import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SITE = os.environ.get("ROADSIM_SITE", os.path.join(ROOT, "build", "docs", "html"))

pytestmark = pytest.mark.skipif(not os.path.isfile(os.path.join(SITE, "index.html")),
                                reason=f"no site in {SITE}: build it first")


def pages():
    for folder, dirs, files in os.walk(SITE):
        dirs[:] = [d for d in dirs if not d.startswith("_")]
        for name in files:
            if name.endswith(".html"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as page:
                    yield os.path.relpath(path, SITE), bs4.BeautifulSoup(page.read(), "html.parser")


def test_commands_keep_their_dashes_and_quotes():
    typographic = "\u2013\u2014\u2018\u2019\u201c\u201d"
    changed, double_dashes = [], 0
    for name, soup in pages():
        for code in soup.find_all(["code", "pre", "kbd", "samp"]):
            text = code.get_text()
            double_dashes += text.count("--")
            if any(c in text for c in typographic):
                changed.append(f"{name}: {text[:80]!r}")
        # Prose too: an option named outside a code span is copied as well.
        body = soup.find("article") or soup
        for string in body.find_all(string=lambda s: "\u2013" in s):
            if string.parent.name not in ("code", "pre"):
                changed.append(f"{name}: {string.strip()[:80]!r}")
    assert changed == []
    assert double_dashes > 100


def public_names():
    import roadsim
    import roadsim.sb3
    import roadsim.spaces

    names = {f"roadsim.{n}" for n in roadsim.__all__ if n != "__version__"}
    names |= {f"roadsim.{n}" for n in dir(roadsim) if not n.startswith("_")
              and not isinstance(getattr(roadsim, n), types.ModuleType)}
    for module in (roadsim.sb3, roadsim.spaces):
        for n in dir(module):
            value = getattr(module, n)
            if n.startswith("_") or isinstance(value, types.ModuleType):
                continue
            if getattr(value, "__module__", None) != module.__name__:
                continue  # imported there, documented where it comes from
            names.add(f"roadsim.{n}" if getattr(roadsim, n, None) is value else f"{module.__name__}.{n}")
    return names


def reference():
    with open(os.path.join(SITE, "python", "api.html"), encoding="utf-8") as page:
        return bs4.BeautifulSoup(page.read(), "html.parser")


def entry_text(soup, anchor):
    term = soup.find(id=anchor)
    assert term is not None, f"no entry {anchor}"
    return term.find_next_sibling("dd").get_text(" ", strip=True)


def test_every_public_name_has_an_entry_of_its_own():
    soup = reference()
    missing, empty = [], []
    for name in sorted(public_names()):
        if soup.find(id=name) is None:
            missing.append(name)
        elif not entry_text(soup, name):
            empty.append(name)
    assert missing == [] and empty == []


def test_the_several_cars_methods_are_documented_as_roadsim_does_them():
    import pettingzoo
    from roadsim.parallel_cars import ParallelEnv

    soup = reference()
    for method in ("reset", "step", "close", "render"):
        text = entry_text(soup, f"roadsim.parallel_cars.ParallelEnv.{method}")
        generic = " ".join(inspect.getdoc(getattr(pettingzoo.ParallelEnv, method)).split())
        own = " ".join(inspect.getdoc(getattr(ParallelEnv, method)).split())
        assert own != generic and own[:60] in text


def test_every_registered_id_has_a_page_with_gymnasiums_sections_and_a_picture():
    import gymnasium
    import roadsim  # noqa: F401

    sections = ["Description", "Action Space", "Observation Space", "Rewards", "Starting State",
                "Episode End", "Arguments", "Version History"]
    ids = sorted(i for i in gymnasium.registry if i.startswith("roadsim/"))
    assert len(ids) >= 20
    for env_id in ids:
        name = env_id.split("/")[1].rsplit("-v", 1)[0]
        path = os.path.join(SITE, "environments", f"{name.lower()}.html")
        with open(path, encoding="utf-8") as page:
            soup = bs4.BeautifulSoup(page.read(), "html.parser")
        article = soup.find("article")
        assert env_id in article.get_text(), env_id
        headings = [h.get_text().rstrip("#¶ ") for h in article.find_all("h2")]
        assert headings == sections, env_id
        picture = article.find("img")
        assert os.path.getsize(os.path.join(os.path.dirname(path), picture["src"])) > 1000
