"""python -m brelvan: the brelvan command."""

import sys

from brelvan.cli import main

if __name__ == "__main__":
    sys.exit(main())
