#!/usr/bin/env python3
"""Checks that product code includes only lower layers, and that no folders include each other.

Usage: check.py <source root>. Prints every wrong-way include and exits 1 if there is one.
"""
import os
import re
import sys

# Folder (under src/) -> layer; a folder not listed takes the layer of its nearest listed parent.
LAYERS = {
    "": 6,  # main.cpp, modes.*, app_mode.*
    "agent": 5,
    "cli": 4, "tui": 4, "nativemessaging": 4,
    "sidecars": 3,
    "clientconfig": 2, "resources": 2, "credentials": 2, "device": 2, "api": 2, "auth": 2,
    "ipc": 1,
    "core": 0,
}
# Within the proxies: a protocol's session and server, then its codec, then the common framework.
SIDECAR_RANK = {"codec": 1, "common": 0}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_]+)*)/[^/"]+"', re.M)


def module(folder):
    top = folder.split("/")[0]
    return top if top in LAYERS else ""


def sidecar_rank(folder):
    parts = folder.split("/")
    if parts[:2] == ["sidecars", "common"]:
        return 0
    if len(parts) >= 3 and parts[2] == "codec":
        return 1
    return 2


def wrong_way(src, dst):
    """Why an include from folder src of folder dst breaks the layering, or None."""
    a, b = module(src), module(dst)
    if a != b:
        if LAYERS[b] > LAYERS[a]:
            return f"{b or 'src'} is on layer {LAYERS[b]}, above {a or 'src'} (layer {LAYERS[a]})"
        return None
    if a == "sidecars":
        sp, dp = src.split("/"), dst.split("/")
        if sidecar_rank(dst) > sidecar_rank(src) or (
                sidecar_rank(src) >= 1 and sidecar_rank(dst) >= 1 and sp[1] != dp[1]):
            return "a proxy includes only its own codec and sidecars/common; codecs include only common"
    if a == "tui" and dst.startswith("cli"):
        return "tui never includes cli"
    return None


def main():
    root = os.path.join(sys.argv[1], "src")
    edges, faults = {}, []
    for dirpath, _, files in os.walk(root):
        folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
        folder = "" if folder == "." else folder
        for name in files:
            if not name.endswith((".h", ".cpp")) or name.endswith("_test.cpp"):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for dst in INCLUDE.findall(text):
                if not os.path.isdir(os.path.join(root, dst)):
                    continue  # a library's own header
                why = wrong_way(folder, dst)
                if why:
                    faults.append(f"{os.path.relpath(path, sys.argv[1])}: includes {dst}/: {why}")
                if module(folder) != module(dst):
                    edges.setdefault(module(folder), set()).add(module(dst))
    # Folders of one layer may use each other one way only.
    for a, targets in edges.items():
        for b in targets:
            if a in edges.get(b, ()) and a < b:
                faults.append(f"{a or 'src'} and {b or 'src'} include each other")
    for f in sorted(faults):
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
