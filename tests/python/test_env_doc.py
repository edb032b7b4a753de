"""roadsim.Env documents itself as Gymnasium's own environments do."""

import roadsim

SECTIONS = ["Description:", "Action Space:", "Observation Space:", "Rewards:", "Starting State:",
            "Episode End:", "Arguments:", "Version History:"]


def test_the_class_docstring_has_gymnasiums_sections_in_order():
    doc = roadsim.Env.__doc__
    places = [doc.find("\n    " + section + "\n") for section in SECTIONS]
    assert -1 not in places, [s for s, p in zip(SECTIONS, places) if p == -1]
    assert places == sorted(places)
    for version in ("v0:", "v1:"):
        assert version in doc[places[-1]:]

