#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The notices of the native build: libkelvash.so, its worker program kelvash-worker and ferrow
# name the Debian package of everything they link (the static C++ run time) and load (at start,
# and on demand: libtiff, GIO), each with its recorded licence and Debian's copyright file; a
# library without a row in the licence table stops the build's notices, naming it. Run by CTest (tests/CMakeLists.txt) with the paths in
# the environment.
import os
import re
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
TOP = ENV["VORLUND_SOURCE_DIR"]
TABLE = os.path.join(TOP, "scripts", "third-party-licences")
BINARIES = [ENV["VORLUND_KELVASH"], ENV["VORLUND_WORKER"], ENV["VORLUND_FERROW"]]


def run_native(table, out):
    return subprocess.run([sys.executable, os.path.join(TOP, "scripts", "third-party"), "native", "--table", table,
                           "--build", ENV["VORLUND_BUILD_DIR"], "--out", out, *BINARIES],
                          capture_output=True, text=True)


class NativeNoticesTest(unittest.TestCase):
    def test_every_package_the_programs_use_is_named_with_its_copyright(self):
        with open(ENV["VORLUND_NOTICES"], encoding="utf-8") as f:
            text = f.read()
        sections = re.split(r"^-{78}\n\d+\. (.+)\n-{78}\n", text, flags=re.M)
        names = {sections[i]: sections[i + 1] for i in range(1, len(sections), 2)}
        # What this build is made of: the decoders' libraries, those loaded on demand, the C
        # library, and the C++ run time that the linker put into both programs.
        expected = {
            "libjpeg-turbo": "libjpeg.so.62", "libpng": "libpng16.so.16", "LibTIFF": "libtiff.so.6",
            "GLib (GIO, for the desktop's trash)": "libgio-2.0.so.0", "GNU C Library": "libc.so.6",
            "GCC run-time libraries (libstdc++, libgcc)": "linked into it",
        }
        for name, use in expected.items():
            with self.subTest(name):
                self.assertIn(name, names)
                section = names[name]
                self.assertIn(use, section)
                self.assertRegex(section, r"^Licence: \S", "no licence")
                self.assertRegex(section, r"\nDebian source package: \S+ \S+\n")
                copyright_text = section.split("/copyright ---\n", 1)
                self.assertEqual(len(copyright_text), 2, "no copyright file")
                self.assertGreater(len(copyright_text[1].strip()), 200)
        self.assertIn("ferrow: linked into it", names["GCC run-time libraries (libstdc++, libgcc)"])
        # The worker links the image libraries that the library loads when first used.
        worker_uses = {"libheif": "libheif.so.1", "libjxl": "libjxl.so.0.7", "LibRaw": "libraw_r.so.20",
                       "libwebp": "libwebp.so.7", "LibTIFF": "libtiff.so.6", "libjpeg-turbo": "libjpeg.so.62",
                       "GCC run-time libraries (libstdc++, libgcc)": "libstdc++.so.6"}
        for name, soname in worker_uses.items():
            with self.subTest(f"kelvash-worker: {name}"):
                self.assertIn(name, names)
                self.assertIn(f"Used by kelvash-worker: loaded at start ({soname})", names[name])

    def test_a_library_without_a_row_stops_it(self):
        with open(TABLE, encoding="utf-8") as f:
            rows = f.readlines()
        cases = [("loaded on demand", "glib2.0 ", "libgio-2.0.so.0"), ("linked in", "gcc-12 ", "libstdc++"),
                 ("loaded at start", "libpng1.6 ", "libpng16.so.16")]
        with tempfile.TemporaryDirectory() as folder:
            for name, row, named in cases:
                with self.subTest(name):
                    table = os.path.join(folder, "table")
                    with open(table, "w", encoding="utf-8") as f:
                        f.writelines(line for line in rows if not line.startswith(row))
                    outcome = run_native(table, os.path.join(folder, "notices.txt"))
                    self.assertEqual(outcome.returncode, 1, outcome.stderr)
                    self.assertIn(named, outcome.stderr)
                    self.assertFalse(os.path.exists(os.path.join(folder, "notices.txt")))


if __name__ == "__main__":
    unittest.main()
