"""`python -m velkaron`: the command line (see `velkaron --help`)."""

from ._cli import main

if __name__ == "__main__":
    raise SystemExit(main())
