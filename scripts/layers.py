#!/usr/bin/env python3
"""Checks that every subsystem of src/ includes only itself and the subsystems below it.

    scripts/layers.py [--check] [ROOT]

The order is the one of STILTWORK_SUBSYSTEMS in the top-level CMakeLists.txt, lowest first (the
libraries link the same way). An include of a project header ("folder/file.hpp") from a folder
listed before `folder` is upward: it would tie a lower layer to a higher one. Prints each one;
--check exits 1 when there is any.
"""
import argparse
import pathlib
import re
import sys


def order(root):
    names, inside = [], False
    for line in (root / 'CMakeLists.txt').read_text().splitlines():
        code = line.split('#', 1)[0].strip()
        if code.startswith('set(STILTWORK_SUBSYSTEMS'):
            inside = True
            continue
        if inside and code.startswith(')'):
            break
        if inside and code:
            names.append(code)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('root', nargs='?', default=str(pathlib.Path(__file__).resolve().parent.parent))
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args()
    root = pathlib.Path(a.root)
    layers = order(root)
    rank = {name: i for i, name in enumerate(layers)}
    upward = 0
    for path in sorted((root / 'src').rglob('*')):
        if path.suffix not in ('.cpp', '.hpp'):
            continue
        own = path.relative_to(root / 'src').parts[0]
        if own not in rank:
            continue
        for n, line in enumerate(path.read_text(errors='replace').splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"([a-z_]+)/', line)
            if m and m.group(1) in rank and rank[m.group(1)] > rank[own]:
                print(f'{path.relative_to(root)}:{n}: {own} includes {m.group(1)}, a layer above it')
                upward += 1
    print(f'{upward} upward includes across {len(layers)} layers')
    return 1 if a.check and upward else 0


if __name__ == '__main__':
    sys.exit(main())
