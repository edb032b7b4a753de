"""roadsim.Env documents itself as Gymnasium's own environments do, and keeps one step()."""

import roadsim
from conftest import EXAMPLES

SECTIONS = ["Description:", "Action Space:", "Observation Space:", "Rewards:", "Starting State:",
            "Episode End:", "Arguments:", "Version History:"]


def test_the_class_docstring_has_gymnasiums_sections_in_order():
    doc = roadsim.Env.__doc__
    places = [doc.find("\n    " + section + "\n") for section in SECTIONS]
    assert -1 not in places, [s for s, p in zip(SECTIONS, places) if p == -1]
    assert places == sorted(places)
    for version in ("v0:", "v1:"):
        assert version in doc[places[-1]:]


def test_step_is_the_classs_whatever_the_render_mode():
    # "human" only paces here: no frame is drawn before reset().
    for render_mode in (None, "ansi", "human"):
        env = roadsim.Env(EXAMPLES[0], render_mode=render_mode)
        assert "step" not in vars(env), render_mode
        env.close()
