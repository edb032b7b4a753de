"""render_mode="rgb_array": the "ansi" screen as pixels, cell for cell."""

import numpy as np
import roadsim

from conftest import EXAMPLES, keys_to_actions

CELL_WIDTH, CELL_HEIGHT = 8, 16
YELLOW = (255, 255, 0)  # the car's colour, attribute 14


def cells(pixels, columns, rows):
    """The picture cut into cells: rows x columns x 16 x 8 x 3."""
    return pixels.reshape(rows, CELL_HEIGHT, columns, CELL_WIDTH, 3).swapaxes(1, 2)


def test_the_picture_shows_the_ansi_screen_cell_for_cell():
    for example in EXAMPLES:
        text_env = roadsim.Env(example, render_mode="ansi")
        pixel_env = roadsim.Env(example, render_mode="rgb_array")
        columns, rows = pixel_env.screen_size

        blank = pixel_env.render()
        assert blank.shape == (rows * CELL_HEIGHT, columns * CELL_WIDTH, 3)
        assert blank.dtype == np.uint8 and not blank.any()

        text_env.reset()
        pixel_env.reset()
        for action in keys_to_actions("wee.a.d" * 3):
            results = [env.step(action) for env in (text_env, pixel_env)]
            screen = text_env.render().splitlines()
            picture = cells(pixel_env.render(), columns, rows)
            for r, line in enumerate(screen):
                for c, character in enumerate(line):
                    # A blank cell is all background; a drawn one is not.
                    assert picture[r, c].any() == (character != " "), (example.name, r, c, character)
                    if character == "@":
                        assert (picture[r, c] == YELLOW).all(axis=-1).any(), (example.name, r, c)
            _, _, terminated, truncated, _ = results[0]
            if terminated or truncated:
                break
