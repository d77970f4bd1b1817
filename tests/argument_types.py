"""Argument types that the argument-reading tests pass where names or data
are read: each is what a caller could really pass."""


class StrSub(str):
    """A str of a subclass: a name where a sequence of names is expected is
    still one str (refused), and inside a sequence it is a name."""
