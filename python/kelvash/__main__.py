# SPDX-License-Identifier: GPL-3.0-or-later
"""python -m kelvash: the same command line as `kelvash`."""
import sys

from .cli import main

sys.exit(main())
