"""python -m brelvan: the brelvan command."""

import sys

from brelvan.cli import main

sys.exit(main())
