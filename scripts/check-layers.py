#!/usr/bin/env python3
"""Keeps the libraries under src/ in their layers.

Each src/<lib>/CMakeLists.txt declares the libraries <lib> may use
(the rudodivo_<name> entries of its rudodivo_add_library DEPS). This check
fails when a file of <lib> includes a header of a library <lib> does not
declare, or when the declarations form a cycle. Prints one line per fault and
exits 1; prints a one-line summary and exits 0 when all is well.

Usage: scripts/check-layers.py [source-root]   (default: src next to this script)
"""
import os
import re
import sys

# Project headers are included in quotes; <net/if.h> and the like are the system's.
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_0-9]+)/[^"]+"', re.M)
DECLARATION = re.compile(r'rudodivo_add_library\(\s*([a-z_0-9]+)([^)]*)\)', re.S)
DEPENDENCY = re.compile(r'\brudodivo_([a-z_0-9]+)\b')


def declared_dependencies(root):
    """Library name -> set of library names it declares."""
    declared = {}
    for lib in sorted(os.listdir(root)):
        cmake = os.path.join(root, lib, 'CMakeLists.txt')
        if not os.path.isfile(cmake):
            continue
        text = open(cmake, encoding='utf-8').read()
        match = DECLARATION.search(text)
        if not match or match.group(1) != lib:
            declared[lib] = set()
            continue
        declared[lib] = set(DEPENDENCY.findall(match.group(2)))
    return declared


def undeclared_includes(root, declared):
    faults = []
    for lib in declared:
        for folder, _, files in os.walk(os.path.join(root, lib)):
            for name in sorted(files):
                if not name.endswith(('.h', '.hpp', '.cpp', '.cc', '.c')):
                    continue
                path = os.path.join(folder, name)
                text = open(path, encoding='utf-8', errors='replace').read()
                for used in sorted(set(INCLUDE.findall(text))):
                    if used != lib and used in declared and used not in declared[lib]:
                        faults.append(f'{os.path.relpath(path)}: includes a header of "{used}", '
                                      f'which "{lib}" does not declare in its CMakeLists.txt')
    return faults


def cycles(declared):
    """Every declared dependency that closes a cycle, as 'a -> b -> ... -> a'."""
    faults, state, stack = [], {}, []

    def visit(lib):
        state[lib] = 'open'
        stack.append(lib)
        for dep in sorted(declared.get(lib, ())):
            if dep not in declared:
                continue
            if state.get(dep) == 'open':
                loop = stack[stack.index(dep):] + [dep]
                faults.append('declared dependencies form a cycle: ' + ' -> '.join(loop))
            elif dep not in state:
                visit(dep)
        stack.pop()
        state[lib] = 'done'

    for lib in sorted(declared):
        if lib not in state:
            visit(lib)
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'src')
    declared = declared_dependencies(root)
    faults = cycles(declared) + undeclared_includes(root, declared)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    edges = sum(len(deps & declared.keys()) for deps in declared.values())
    print(f'layers: {len(declared)} libraries, {edges} declared dependencies, no undeclared include, no cycle')
    return 0


if __name__ == '__main__':
    sys.exit(main())
