#!/usr/bin/env python3
"""Lists the C++ files of src/ longer than a limit and the functions longer than another.

    scripts/sizes.py [--file-lines 600] [--function-lines 150] [--check] [ROOT]

A function is a body that opens at the end of a line that is no control statement, type or
namespace and closes at a brace of the same depth; its length counts the lines from its
signature's first line to the closing brace. A function whose opening comment (the comment block
right above its signature) says why it is long ("long:" in that comment) is listed as justified.
--check exits 1 when a file or an unjustified function is over its limit.
"""
import argparse
import pathlib
import re
import sys

CONTROL = re.compile(r'^\s*(if|for|while|switch|do|else|try|catch)\b|^\s*}?\s*else\b')
NOT_FUNCTION = re.compile(r'\b(namespace|struct|class|union|enum)\b|=\s*[\[{(]?\s*$|^\s*\[|\]\s*\(.*\)\s*(mutable\s*)?(->.*)?\{$')


def strip(line):
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split('//', 1)[0]


def functions(lines):
    depth = 0
    open_at = None
    for i, raw in enumerate(lines):
        line = strip(raw)
        opens, closes = line.count('{'), line.count('}')
        if open_at is None and line.rstrip().endswith('{') and opens > closes:
            head = line.strip()
            signature = i
            # A signature may run over several lines: back to the line after the last ; { or }.
            while signature > 0 and not re.search(r'[;{}]\s*$|^\s*(//|#)|^\s*$', strip(lines[signature - 1])) and i - signature < 8:
                signature -= 1
            whole = ' '.join(strip(l).strip() for l in lines[signature:i + 1])
            if '(' in whole and not CONTROL.search(head) and not NOT_FUNCTION.search(whole):
                open_at = (signature, depth)
        depth += opens - closes
        if open_at is not None and depth <= open_at[1]:
            yield open_at[0], i
            open_at = None


def opening_comment(lines, start):
    out = []
    k = start - 1
    while k >= 0 and lines[k].strip().startswith('//'):
        out.append(lines[k])
        k -= 1
    return ' '.join(reversed(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('root', nargs='?', default=str(pathlib.Path(__file__).resolve().parent.parent / 'src'))
    ap.add_argument('--file-lines', type=int, default=600)
    ap.add_argument('--function-lines', type=int, default=150)
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args()
    root = pathlib.Path(a.root)
    bad = False
    for path in sorted(list(root.rglob('*.cpp')) + list(root.rglob('*.hpp'))):
        lines = path.read_text(errors='replace').splitlines()
        name = path.relative_to(root.parent) if root.parent in path.parents else path
        if len(lines) > a.file_lines:
            print(f'{name}: {len(lines)} lines')
            bad = True
        for start, end in functions(lines):
            length = end - start + 1
            if length <= a.function_lines:
                continue
            justified = 'long:' in opening_comment(lines, start).lower()
            bad |= not justified
            print(f'{name}:{start + 1}: function of {length} lines{" (justified)" if justified else ""}: {lines[start].strip()[:70]}')
    return 1 if a.check and bad else 0


if __name__ == '__main__':
    sys.exit(main())
