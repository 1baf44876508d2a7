# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the two tables the package takes from the library's sources: the error codes of
include/Kelvash.h and the extensions of validation/Dispatch.h, with the read export each one
selects. The build writes what they hold into _tables.py; run from a checkout without a build,
the package reads the sources themselves through the same functions."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Dict, List, Tuple

_CODE = re.compile(r"\b(READ_[A-Z0-9_]+)\s*=\s*(\d+)")
# One entry of the dispatch table: {"JPG", KelvashReadJPG, ...}
_ENTRY = re.compile(r'\{\s*"([A-Za-z0-9]+)"\s*,\s*KelvashRead([A-Za-z0-9]+)\s*,')
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)


def parse_codes(header: str) -> Dict[int, str]:
    """The error codes of the header's enum, number to name."""
    codes = {int(number): name for name, number in _CODE.findall(_COMMENT.sub("", header))}
    if 0 not in codes:
        raise ValueError("no READ_OK among the error codes")
    return codes


def parse_dispatch(source: str) -> List[Tuple[str, str]]:
    """The dispatch table in its order: (extension in upper case, decoder), where the decoder is
    the name of its read export without "KelvashRead" (JPG, PNG, TIFF, ...)."""
    entries = [(extension.upper(), decoder) for extension, decoder in _ENTRY.findall(_COMMENT.sub("", source))]
    if not entries:
        raise ValueError("no entries in the dispatch table")
    return entries


def read_tables(source_dir: Path) -> Tuple[Dict[int, str], List[Tuple[str, str]]]:
    codes = parse_codes((source_dir / "include" / "Kelvash.h").read_text(encoding="utf-8"))
    dispatch = parse_dispatch((source_dir / "validation" / "Dispatch.h").read_text(encoding="utf-8"))
    return codes, dispatch


def render_tables(codes: Dict[int, str], dispatch: List[Tuple[str, str]]) -> str:
    """The text of _tables.py."""
    lines = [
        "# SPDX-License-Identifier: GPL-3.0-or-later",
        "# Written by the build from include/Kelvash.h and validation/Dispatch.h.",
        "CODES = {",
        *(f"    {number}: {name!r}," for number, name in sorted(codes.items())),
        "}",
        "DISPATCH = [",
        *(f"    ({extension!r}, {decoder!r})," for extension, decoder in dispatch),
        "]",
        "",
    ]
    return "\n".join(lines)
