#!/usr/bin/env python3
"""Searches the kept logs and outputs of a test run for the suite's secrets.

Literal secrets go through one `grep -F` (many fixed strings at once); the secret shapes are
Python regexes run line by line. Outputs whose name ends in ".intended" print a secret by
design: their hits are counted, never failed.
"""
import argparse
import base64
import bisect
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

MIN_NOTED = 8  # shorter values noted at run time ("tok-1") would match ordinary text
MAX_SHOWN = 200
INTENDED = ".intended"


def load_known(path):
    """(literals {value: name}, regexes [(name, compiled)]) from the known list."""
    literals, regexes, comment = {}, [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("#"):
                text = line.lstrip("#").strip()
                if comment is None and text and not text.startswith("---"):
                    comment = text
                continue
            if not line.strip():
                comment = None
                continue
            kind, sep, value = line.partition(": ")
            if not sep or kind not in ("value", "regex") or not value:
                sys.exit(f"{path}:{number}: expected 'value: TEXT' or 'regex: PATTERN'")
            if comment is None:
                sys.exit(f"{path}:{number}: every entry needs a comment line above it")
            if kind == "value":
                literals.setdefault(value, comment)
            else:
                try:
                    regexes.append((comment, re.compile(value)))
                except re.error as e:
                    sys.exit(f"{path}:{number}: bad regex: {e}")
            comment = None
    return literals, regexes


def load_noted(folder):
    """Secrets written by fixtures at run time: "name<TAB>value" lines in secrets/*.txt."""
    noted, short = {}, 0
    if not os.path.isdir(folder):
        return noted, short
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                label, sep, value = line.rstrip("\n").partition("\t")
                if not sep or not value:
                    continue
                if len(value) < MIN_NOTED:
                    short += 1
                    continue
                noted.setdefault(value, label)
    return noted, short


def base64_inner(value):
    """Base64 texts that any encoding of value, at any byte offset, contains."""
    data = value.encode()
    out = set()
    for pad in range(3):
        encoded = base64.b64encode(b"\0" * pad + data).decode()
        # Characters that depend on the padding or on what follows are cut off.
        start, end = -(-8 * pad // 6), 8 * (pad + len(data)) // 6
        inner = encoded[start:end]
        if len(inner) >= MIN_NOTED:
            out.add(inner)
            out.add(inner.replace("+", "-").replace("/", "_"))
    return out


def with_encodings(literals):
    """The literals, plus their base64 and percent-encoded forms (the same name, marked)."""
    out = dict(literals)
    for value, name in literals.items():
        if len(value) < MIN_NOTED:
            continue
        for inner in base64_inner(value):
            out.setdefault(inner, name + " (base64)")
        quoted = urllib.parse.quote(value, safe="")
        if quoted != value:
            out.setdefault(quoted, name + " (percent-encoded)")
    return out


def mask(text):
    return "*" * len(text) if len(text) < 8 else f"{text[:3]}…({len(text)} chars)"


class Files:
    """Every file under the artifacts folder but secrets/; gzip copies read through a scratch folder."""

    def __init__(self, root, scratch):
        self.root, self.by_scan_path, self.bytes = root, {}, 0
        for folder, dirs, files in os.walk(root):
            if os.path.samefile(folder, root) and "secrets" in dirs:
                dirs.remove("secrets")
            for name in files:
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                shown = os.path.relpath(path, root)
                scan_path = path
                if name.endswith(".gz"):
                    scan_path = os.path.join(scratch, f"{len(self.by_scan_path)}-{name[:-3]}")
                    try:
                        with gzip.open(path) as src, open(scan_path, "wb") as dst:
                            shutil.copyfileobj(src, dst)
                    except (OSError, EOFError):
                        scan_path = path  # not gzip after all: scanned as it is
                self.by_scan_path[scan_path] = shown
                self.bytes += os.path.getsize(scan_path)

    def __len__(self):
        return len(self.by_scan_path)


def grep_literals(files, literals, scratch):
    """(scan path, line number, matched text) for every literal found, through grep -F."""
    if not literals or not files.by_scan_path:
        return
    patterns = os.path.join(scratch, "literals")
    with open(patterns, "w", encoding="utf-8") as f:
        f.write("\n".join(literals) + "\n")
    paths = list(files.by_scan_path)
    for i in range(0, len(paths), 500):
        run = subprocess.run(["grep", "-a", "-n", "-o", "-Z", "-H", "-F", "-f", patterns, "--", *paths[i:i + 500]],
                             stdout=subprocess.PIPE, check=False)
        if run.returncode > 1:
            sys.exit("secret scan: grep failed")
        for record in run.stdout.split(b"\n"):
            path, sep, rest = record.partition(b"\0")
            if not sep:
                continue
            number, _, match = rest.partition(b":")
            yield path.decode(errors="replace"), int(number), match.decode(errors="replace")


def regex_hits(files, regexes):
    for scan_path in files.by_scan_path:
        with open(scan_path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for name, pattern in regexes:
                    for m in pattern.finditer(line):
                        yield scan_path, number, name, m.group(0)


class CtestLog:
    """Which test a line of ctest's LastTest.log belongs to."""

    TEST = re.compile(r"^\d+/\d+ Test: (\S+)")

    def __init__(self):
        self.cache = {}

    def test_at(self, path, number):
        if path not in self.cache:
            starts, names = [], []
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = self.TEST.match(line)
                    if m:
                        starts.append(n)
                        names.append(m.group(1))
            self.cache[path] = (starts, names)
        starts, names = self.cache[path]
        i = bisect.bisect_right(starts, number) - 1
        return names[i] if i >= 0 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("artifacts", help="the folder OMBRIX_TEST_ARTIFACTS named")
    parser.add_argument("--known", required=True, help="the list of known secrets")
    args = parser.parse_args()

    literals, regexes = load_known(args.known)
    noted, short = load_noted(os.path.join(args.artifacts, "secrets"))
    for value, name in noted.items():
        literals.setdefault(value, name)
    literals = with_encodings(literals)

    hits, intended = {}, 0
    ctest = CtestLog()
    with tempfile.TemporaryDirectory(prefix="ombrix-secret-scan-") as scratch:
        files = Files(args.artifacts, scratch)
        found = [(p, n, literals.get(m, "?"), m) for p, n, m in grep_literals(files, literals, scratch)]
        found += list(regex_hits(files, regexes))
        for scan_path, number, name, match in found:
            shown = files.by_scan_path[scan_path]
            if INTENDED in os.path.basename(shown):
                intended += 1
                continue
            test = ctest.test_at(scan_path, number) if os.path.basename(shown) == "LastTest.log" else None
            key = (shown, number)
            hits.setdefault(key, {"test": test, "secrets": []})["secrets"].append((name, match))

    count = sum(len(h["secrets"]) for h in hits.values())
    for i, ((shown, number), h) in enumerate(sorted(hits.items())):
        if i == MAX_SHOWN:
            print(f"... and {len(hits) - MAX_SHOWN} more lines with secrets")
            break
        where = f"{shown}:{number}" + (f" [{h['test']}]" if h["test"] else "")
        for name, match in h["secrets"]:
            print(f"LEAK {where}: {name}: {mask(match)}")
    total = len(literals) + len(regexes)
    print(f"secret scan: {len(files)} files, {files.bytes} bytes, {total} secrets checked "
          f"({len(literals)} values and encodings, {len(regexes)} patterns; {short} noted values under "
          f"{MIN_NOTED} characters left out), {count} hits"
          + (f" ({intended} more in intended outputs)" if intended else ""))
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main())
