"""The spaces of roadsim's observations and actions.

When the gymnasium package can be imported these are gymnasium's own spaces; without it, small
classes of the same names stand in for them, with shape, dtype, contains() and sample().
"""

import numpy as np

try:
    from gymnasium import spaces as _gym_spaces
except ImportError:
    _gym_spaces = None


class _Space:
    def __init__(self, shape, dtype, seed=None):
        self.shape = shape
        self.dtype = np.dtype(dtype) if dtype is not None else None
        self.np_random = np.random.default_rng(seed)

    def seed(self, seed=None):
        self.np_random = np.random.default_rng(seed)
        return [seed]

    def __contains__(self, x):
        return self.contains(x)


class Box(_Space):
    """Arrays of one shape and dtype, each element between low and high (inclusive)."""

    def __init__(self, low, high, shape=None, dtype=np.float64, seed=None):
        if shape is None:
            shape = np.shape(low)
        super().__init__(tuple(shape), dtype, seed)
        self.low = np.broadcast_to(np.asarray(low, dtype=self.dtype), self.shape).copy()
        self.high = np.broadcast_to(np.asarray(high, dtype=self.dtype), self.shape).copy()

    def contains(self, x):
        if not isinstance(x, np.ndarray):
            try:
                x = np.asarray(x, dtype=self.dtype)
            except (ValueError, TypeError):
                return False
        return bool(x.shape == self.shape and np.can_cast(x.dtype, self.dtype)
                    and np.all(x >= self.low) and np.all(x <= self.high))

    def sample(self):
        low = np.where(np.isfinite(self.low), self.low, -1e3)
        high = np.where(np.isfinite(self.high), self.high, 1e3)
        if np.issubdtype(self.dtype, np.integer):
            return self.np_random.integers(low, high, endpoint=True).astype(self.dtype)
        return self.np_random.uniform(low, high).astype(self.dtype)

    def __repr__(self):
        return f"Box({self.low.min()}, {self.high.max()}, {self.shape}, {self.dtype})"


class Discrete(_Space):
    """The integers 0 .. n - 1."""

    def __init__(self, n, seed=None):
        super().__init__((), np.int64, seed)
        self.n = int(n)

    def contains(self, x):
        if isinstance(x, (bool, np.bool_)):
            return False
        if isinstance(x, (int, np.integer)):
            return 0 <= int(x) < self.n
        if isinstance(x, np.ndarray) and x.shape == () and np.issubdtype(x.dtype, np.integer):
            return 0 <= int(x) < self.n
        return False

    def sample(self):
        return np.int64(self.np_random.integers(self.n))

    def __repr__(self):
        return f"Discrete({self.n})"


class MultiBinary(_Space):
    """Arrays of 0 and 1 of one shape (dtype int8)."""

    def __init__(self, n, seed=None):
        super().__init__((int(n),) if np.isscalar(n) else tuple(n), np.int8, seed)
        self.n = n

    def contains(self, x):
        if not isinstance(x, np.ndarray):
            x = np.asarray(x)
        return bool(x.shape == self.shape and np.issubdtype(x.dtype, np.integer)
                    and np.all((x == 0) | (x == 1)))

    def sample(self):
        return self.np_random.integers(0, 2, size=self.shape, dtype=self.dtype)

    def __repr__(self):
        return f"MultiBinary({self.n})"


class Dict(_Space):
    """A dict of named spaces."""

    def __init__(self, spaces, seed=None):
        super().__init__(None, None, seed)
        self.spaces = dict(spaces)

    def contains(self, x):
        return (isinstance(x, dict) and x.keys() == self.spaces.keys()
                and all(space.contains(x[key]) for key, space in self.spaces.items()))

    def sample(self):
        return {key: space.sample() for key, space in self.spaces.items()}

    def seed(self, seed=None):
        seeds = np.random.SeedSequence(seed).generate_state(len(self.spaces))
        for space, s in zip(self.spaces.values(), seeds):
            space.seed(int(s))
        return [seed]

    def __getitem__(self, key):
        return self.spaces[key]

    def keys(self):
        return self.spaces.keys()

    def __repr__(self):
        return "Dict(" + ", ".join(f"{k!r}: {v!r}" for k, v in self.spaces.items()) + ")"


if _gym_spaces is not None:
    Box, Discrete, MultiBinary, Dict = (_gym_spaces.Box, _gym_spaces.Discrete,
                                        _gym_spaces.MultiBinary, _gym_spaces.Dict)
