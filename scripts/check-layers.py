#!/usr/bin/env python3
"""Checks that every source file includes only headers of the layers its own layer may use.

The layer table lives in docs/architecture.md (the table under "Layers and dependencies"):
its first column names a folder (or one file) in backticks, its last column the folders that
layer may use, in backticks, or "nothing of ours", or "everything". A file belongs to the
row with the longest matching path; so does an included header. A file may always include
headers of its own layer. Qt may be included only under platform/qt/.

Usage: check-layers.py [ROOT]   (ROOT defaults to the repository holding this script)
Exit code 0 when every include is allowed, 1 with one line per offence otherwise.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
SKIPPED_DIRS = {".git", "build", "build-asan", "build-fuzz", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
BACKTICKED = re.compile(r"`([^`]+)`")
QT_ONLY_UNDER = "platform/qt/"


def read_table(doc_path):
    """Returns {layer path: set of usable layer paths, or None for everything}."""
    rules = {}
    in_table = False
    with open(doc_path, encoding="utf-8") as doc:
        for line in doc:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if line.startswith("| folder"):
                in_table = True
                continue
            if not in_table:
                continue
            if not line.startswith("|"):
                break
            if set(cells[0]) <= set("-: "):
                continue
            uses_cell = cells[-1]
            if uses_cell.startswith("everything"):
                uses = None
            else:
                uses = set(BACKTICKED.findall(uses_cell))
            for path in BACKTICKED.findall(cells[0]):
                rules[path] = uses
    if not rules:
        raise SystemExit(f"{doc_path}: no layer table found")
    return rules


def layer_of(path, rules):
    """The table row that owns path: the longest folder prefix or an exact file row."""
    best = None
    for layer in rules:
        owns = path == layer if not layer.endswith("/") else path.startswith(layer)
        if owns and (best is None or len(layer) > len(best)):
            best = layer
    return best


def offences(root, rules):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            own = layer_of(rel, rules)
            if own is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as source:
                for number, text in enumerate(source, 1):
                    match = INCLUDE.match(text)
                    if not match:
                        continue
                    bracket, header = match.groups()
                    if bracket == "<":
                        if header.startswith("Q") and not rel.startswith(QT_ONLY_UNDER):
                            yield f"{rel}:{number}: includes Qt ({header}) outside {QT_ONLY_UNDER}"
                        continue
                    target = layer_of(header, rules)
                    if target is None or target == own:
                        continue
                    uses = rules[own]
                    if uses is not None and target not in uses:
                        yield f"{rel}:{number}: layer {own} may not use {target} (includes {header})"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rules = read_table(os.path.join(root, "docs", "architecture.md"))
    found = list(offences(root, rules))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layer table of docs/architecture.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
