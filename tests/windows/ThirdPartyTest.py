#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What the Windows build hands out beside its programs: the notices name every library that the
# linker maps show linked, each with its licence texts and its source; the bill of materials
# validates against the CycloneDX 1.4 schema and lists the same libraries; the source archive
# holds every source package it names; and a library without a recorded licence stops both
# scripts/windows-deps and the build's check. Run by CTest with the build's paths in the
# environment (tests/windows/CMakeLists.txt).
import importlib.machinery
import importlib.util
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import jsonschema

ENV = os.environ
TOP = ENV["VORLUND_SOURCE_DIR"]
THIRD_PARTY = os.path.join(TOP, "scripts", "third-party")
MAPS = ENV["VORLUND_LINK_MAPS"].split(";")
# "name=version=file" of every deliverable the notices cover (both editions in the installer's).
DELIVERABLES = {item.split("=", 2)[0]: item.split("=", 2)[2] for item in ENV["VORLUND_DELIVERABLES"].split(";")}


def load_third_party():
    loader = importlib.machinery.SourceFileLoader("third_party", THIRD_PARTY)
    spec = importlib.util.spec_from_loader("third_party", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


third_party = load_third_party()


def linked_libraries():
    libraries = third_party.read_record(ENV["VORLUND_LICENCE_RECORD"])
    unclaimed = third_party.attribute(libraries, ENV["VORLUND_THIRD_PARTY_PREFIXES"].split(";"),
                                      ENV["VORLUND_THIRD_PARTY_BUILDS"].split(";"), MAPS)
    return [library for library in libraries if library.linked_into], unclaimed


def read_notices():
    """Section heading "N. name version" -> its text."""
    with open(ENV["VORLUND_NOTICES"], encoding="utf-8", newline="") as f:
        text = f.read()
    assert "\r\n" in text and "\n" not in text.replace("\r\n", ""), "the notices have not Windows line ends"
    text = text.replace("\r\n", "\n")
    parts = re.split(r"^-{78}\n(\d+\. .+)\n-{78}\n", text, flags=re.M)
    return {parts[i].split(". ", 1)[1]: parts[i + 1] for i in range(1, len(parts), 2)}


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run_check(record):
    builds = []
    for prefix, build in zip(ENV["VORLUND_THIRD_PARTY_PREFIXES"].split(";"), ENV["VORLUND_THIRD_PARTY_BUILDS"].split(";")):
        builds += ["--prefix", prefix, "--build", build]
    return subprocess.run([sys.executable, THIRD_PARTY, "check", "--record", record, *builds, *MAPS],
                          capture_output=True, text=True)


class NoticesTest(unittest.TestCase):
    def test_every_linked_library_is_named_with_its_licence_texts_and_source(self):
        linked, unclaimed = linked_libraries()
        self.assertEqual(unclaimed, [])
        # What the linker took: the image libraries in the library, the compiler's run time in all.
        packages = {library.package for library in linked}
        for package in ("libjpeg-turbo", "libpng1.6", "tiff", "libz-mingw-w64", "jbigkit", "gcc-mingw-w64",
                        "mingw-w64"):
            self.assertIn(package, packages)
        sections = read_notices()
        self.assertEqual(sorted(sections), sorted(f"{lib.name} {lib.upstream_version}" for lib in linked))
        for library in linked:
            with self.subTest(library.package):
                section = sections[f"{library.name} {library.upstream_version}"]
                self.assertIn(f"Licence: {library.spdx}\n", section)
                self.assertIn(f"Part of: {', '.join(sorted(library.linked_into))}\n", section)
                # Where the exact source is: the Debian package at its version, and its patches.
                self.assertIn(f"Source: Debian source package {library.package}, version {library.version}", section)
                if library.tree is not None:
                    patches = library.patches()
                    self.assertIn("patches applied: " + (", ".join(patches) if patches else "none"), section)
                texts = re.split(r"^--- (.+) ---\n", section, flags=re.M)[1:]
                self.assertGreaterEqual(len(texts), 2, "no licence text")
                for shown, body in zip(texts[::2], texts[1::2]):
                    self.assertGreater(len(body.strip()), 80, f"{shown} is all but empty")
                if library.tree is not None:
                    self.assertIn("debian/copyright", texts[::2])

    def test_every_archive_cmake_links_has_its_licence_recorded(self):
        # CMake's own link lines (Makefile generator): a library named there has its row even
        # where the linker takes nothing of it, and everything the linker took was named there.
        build = ENV["VORLUND_BUILD_DIR"]
        prefix = os.path.realpath(ENV["VORLUND_WINDOWS_DEPS"]) + "/"
        libraries = third_party.read_record(ENV["VORLUND_LICENCE_RECORD"])
        linked_from_prefix = set()
        for map_path in MAPS:
            linked_from_prefix |= {os.path.realpath(name) for name in third_party.read_link_map(map_path)
                                   if os.path.realpath(name).startswith(prefix)}
        named = set()
        outside = set()
        for target, folder in (("kelvash", "validation"), ("kelvash_worker", "validation"), ("vorlund", "app"),
                               ("ferrow", "console"), ("tolvane", "shellext")):
            rsp = os.path.join(build, folder, "CMakeFiles", f"{target}.dir", "linkLibs.rsp")
            if not os.path.isfile(rsp):
                self.skipTest(f"no {rsp}: not the Makefile generator")
            with open(rsp, encoding="utf-8") as f:
                for word in f.read().split():
                    path = word.strip('"')
                    if os.path.isabs(path) and path.endswith(".a"):
                        (named if os.path.realpath(path).startswith(prefix) else outside).add(os.path.realpath(path))
        self.assertTrue(named, "CMake links nothing of the prefix")
        for path in sorted(named):
            with self.subTest(path):
                base = os.path.basename(path)
                self.assertTrue(any(third_party.fnmatch.fnmatch(base, glob) for lib in libraries
                                    for glob in lib.archives), f"{base} has no row")
        self.assertEqual(sorted(linked_from_prefix - named), [], "linked, but not on CMake's link line")
        owners = third_party.dpkg_owners(sorted(outside))
        packages = {lib.package for lib in libraries}
        for path in sorted(outside):
            self.assertIn(owners.get(path), packages, path)

    def test_every_library_that_windows_deps_built_has_its_licence_recorded(self):
        with open(os.path.join(ENV["VORLUND_WINDOWS_DEPS"], ".vorlund-deps-complete"), encoding="utf-8") as f:
            built = {line.split()[0]: line.split()[1] for line in f if line.strip()}
        record = {lib.package: lib for lib in third_party.read_record(ENV["VORLUND_LICENCE_RECORD"])}
        linked = {lib.package for lib in linked_libraries()[0]}
        for package, version in built.items():
            with self.subTest(package):
                self.assertIn(package, record)
                self.assertEqual(record[package].version, version)
                if package not in linked:
                    print(f"note: {package} is built but linked into no deliverable")


class MissingLicenceTest(unittest.TestCase):
    """A library that arrives without a licence stops the build's check, and scripts/windows-deps."""

    def test_the_check_names_what_has_no_licence(self):
        with open(ENV["VORLUND_LICENCE_RECORD"], encoding="utf-8") as f:
            rows = f.read().splitlines()
        self.assertEqual(run_check(ENV["VORLUND_LICENCE_RECORD"]).returncode, 0)
        cases = [
            # name, edit of the record, what the message must name
            ("a library built from source", lambda row: None if row.startswith("lerc\t") else row, "libLerc.a"),
            ("an installed library", lambda row: None if row.startswith("libz-mingw-w64\t") else row, "libz.a"),
            ("a licence file gone", lambda row: row.replace("/COPYING", "/COPYING.gone", 1)
             if row.startswith("jbigkit\t") else row, "jbigkit: its licence file COPYING.gone"),
        ]
        for name, edit, named in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                record = os.path.join(folder, "third-party.tsv")
                with open(record, "w", encoding="utf-8") as f:
                    f.write("".join(row + "\n" for row in map(edit, rows) if row is not None))
                outcome = run_check(record)
                self.assertEqual(outcome.returncode, 1, outcome.stdout)
                self.assertIn(named, outcome.stderr)

    def test_windows_deps_refuses_a_library_without_a_row(self):
        # A copy of the script beside a table without LibTIFF's row, run on the finished prefix.
        prefix = os.path.realpath(ENV["VORLUND_WINDOWS_DEPS"])
        build_root = os.path.dirname(os.path.dirname(os.path.dirname(prefix)))
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "scripts"))
            shutil.copytree(os.path.join(TOP, "cmake"), os.path.join(folder, "cmake"))
            shutil.copy(os.path.join(TOP, "scripts", "windows-deps"), os.path.join(folder, "scripts"))
            with open(os.path.join(TOP, "scripts", "third-party-licences"), encoding="utf-8") as f:
                table = [line for line in f if not line.startswith("tiff ")]
            with open(os.path.join(folder, "scripts", "third-party-licences"), "w", encoding="utf-8") as f:
                f.writelines(table)
            record = os.path.join(os.path.dirname(prefix), "third-party.tsv")
            before = os.stat(record).st_mtime_ns
            outcome = subprocess.run([os.path.join(folder, "scripts", "windows-deps"), build_root],
                                     capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertNotEqual(outcome.returncode, 0)
            self.assertIn("no licence recorded for tiff", outcome.stderr)
            self.assertEqual(os.stat(record).st_mtime_ns, before, "the record was written all the same")


class BillOfMaterialsTest(unittest.TestCase):
    def setUp(self):
        with open(ENV["VORLUND_SBOM"], encoding="utf-8") as f:
            self.bom = json.load(f)

    def validator(self):
        folder = ENV["VORLUND_SCHEMA_DIR"]
        store = {}
        for name in os.listdir(folder):
            if name.endswith(".schema.json"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    schema = json.load(f)
                # Each file under its $id and under the local name the others refer to it by.
                store[schema["$id"]] = schema
                store["http://cyclonedx.org/schema/" + name] = schema
        root = store["http://cyclonedx.org/schema/bom-1.4.SNAPSHOT.schema.json"]
        resolver = jsonschema.RefResolver.from_schema(root, store=store)
        return jsonschema.Draft7Validator(root, resolver=resolver)

    def test_it_validates_against_the_schema(self):
        validator = self.validator()
        errors = [f"{list(e.absolute_path)}: {e.message}" for e in validator.iter_errors(self.bom)]
        self.assertEqual(errors, [])
        self.assertEqual((self.bom["bomFormat"], self.bom["specVersion"]), ("CycloneDX", "1.4"))
        # The schema has teeth: a component without a name, or a bad hash, is refused.
        for edit in (lambda c: c.pop("name"), lambda c: c["hashes"][0].update(content="xyz")):
            broken = json.loads(json.dumps(self.bom))
            edit(broken["components"][0])
            self.assertFalse(validator.is_valid(broken))

    def test_it_lists_the_linked_libraries_and_the_deliverables(self):
        linked, _ = linked_libraries()
        libraries = {c["bom-ref"]: c for c in self.bom["components"] if c["bom-ref"].startswith("deb:")}
        self.assertEqual(sorted(libraries), sorted(f"deb:{lib.package}" for lib in linked))
        for library in linked:
            with self.subTest(library.package):
                component = libraries[f"deb:{library.package}"]
                self.assertEqual((component["name"], component["version"]), (library.name, library.upstream_version))
                self.assertEqual(component["supplier"]["name"], "Debian")
                self.assertEqual(component["licenses"], [{"expression": library.spdx}])
                self.assertTrue(component["purl"].startswith(f"pkg:deb/debian/{library.package}@"))
                dsc = dict(library.sources)[library.dsc]
                self.assertEqual(component["hashes"], [{"alg": "SHA-256", "content": dsc}])
        files = {c["name"]: c for c in self.bom["components"] if c["bom-ref"].startswith("file:")}
        expected = DELIVERABLES
        # The five of this build, and in the installer's build the 64-bit edition's five too.
        bits64 = {"64-bit-Kelvash.dll", "64-bit-KelvashWorker.exe", "64-bit-Vorlund.exe", "64-bit-Ferrow.exe",
                  "Tolvane64.dll"}
        bits32 = {"Kelvash.dll", "KelvashWorker.exe", "Vorlund.exe", "Ferrow.exe", "Tolvane.dll"}
        self.assertIn(set(expected), (bits32, bits64, bits32 | bits64))
        self.assertEqual(sorted(files), sorted(expected))
        for name, path in expected.items():
            self.assertEqual(files[name]["hashes"][0]["content"], sha256_of(path), name)
        # The library's dependencies are the libraries linked into it.
        depends = {d["ref"]: d.get("dependsOn", []) for d in self.bom["dependencies"]}
        for library_name in {"Kelvash.dll", "64-bit-Kelvash.dll", "KelvashWorker.exe",
                             "64-bit-KelvashWorker.exe"} & set(expected):
            self.assertEqual(sorted(depends[f"file:{library_name}"]),
                             sorted(f"deb:{lib.package}" for lib in linked if library_name in lib.linked_into))


class SourceArchiveTest(unittest.TestCase):
    def test_it_holds_every_source_package_built_here(self):
        libraries = [lib for lib in third_party.read_record(ENV["VORLUND_LICENCE_RECORD"]) if lib.tree]
        with tempfile.TemporaryDirectory() as folder:
            with tarfile.open(ENV["VORLUND_SOURCES"]) as tar:
                tar.extractall(folder, filter="data") if hasattr(tarfile, "data_filter") else tar.extractall(folder)
            (top,) = os.listdir(folder)
            top = os.path.join(folder, top)
            self.assertTrue(os.path.isfile(os.path.join(top, "README.txt")))
            for library in libraries:
                for name, digest in library.sources:
                    with self.subTest(name):
                        self.assertEqual(sha256_of(os.path.join(top, library.package, name)), digest)
            # A package of it unpacks, with Debian's patches, as the README says.
            jbig = next(lib for lib in libraries if lib.package == "jbigkit")
            outcome = subprocess.run(["dpkg-source", "-x", jbig.dsc, "tree"], cwd=os.path.join(top, "jbigkit"),
                                     capture_output=True, text=True)
            self.assertEqual(outcome.returncode, 0, outcome.stderr)
            self.assertTrue(os.path.isfile(os.path.join(top, "jbigkit", "tree", "libjbig", "jbig.c")))


if __name__ == "__main__":
    unittest.main()
