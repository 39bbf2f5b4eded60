"""python -m brelvan: the brelvan command."""

import sys

from brelvan.cli import console

if __name__ == "__main__":
    sys.exit(console())
