#!/usr/bin/env python3
"""The installed programs carry the hardening Debian builds its packages with.

Installs the build into a scratch prefix (`cmake --install`, as the README
does) and reads every executable installed there with readelf: a
position-independent executable (ELF type DYN), bound at start (BIND_NOW or
the NOW flag), with a read-only GOT after relocation (a GNU_RELRO segment),
stack canaries (it calls __stack_chk_fail) and, unless told otherwise,
glibc's checked copies and formats (it calls some __*_chk function, where
it calls anything fortify checks at all).
A program that lacks any of them fails the test, named with what it lacks.

Usage: hardening_test.py BUILD-FOLDER [--without-fortify]
  --without-fortify  the build does not define _FORTIFY_SOURCE (a sanitizer
                     build): the checked functions are not asked for
"""
import functools
import os
import re
import subprocess
import sys
import tempfile

# The programs the README lists as installed: a prefix without them means
# the install went wrong, not that there was nothing to check.
EXPECTED_PROGRAMS = ('bin/rudodivo-server', 'libexec/rudodivo/rudodivo-watchdog')

# A checked function of glibc's _FORTIFY_SOURCE (__memcpy_chk,
# __snprintf_chk, ...); the stack protector's own symbols are not of them.
FORTIFIED_FUNCTION = re.compile(r'^__\w+_chk$')
STACK_PROTECTOR_SYMBOLS = ('__stack_chk_fail', '__stack_chk_guard')


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def readelf(option, program):
    result = subprocess.run(['readelf', '-W', option, program], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f'readelf {option} {program}: {result.stderr.strip()}')
    return result.stdout


@functools.lru_cache(maxsize=None)
def symbol_names(program):
    """The names in the dynamic and static symbol tables, without versions."""
    names = set()
    for line in readelf('--syms', program).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(':'):
            names.add(fields[7].split('@')[0])
    return names


def is_position_independent(program):
    return re.search(r'^\s*Type:\s+DYN\b', readelf('--file-header', program), re.MULTILINE) is not None


def is_bound_at_start(program):
    dynamic = readelf('--dynamic', program)
    return '(BIND_NOW)' in dynamic or re.search(r'\(FLAGS(_1)?\)\s+Flags:.*\bNOW\b', dynamic) is not None


def has_read_only_relocations(program):
    return re.search(r'^\s*GNU_RELRO\b', readelf('--program-headers', program), re.MULTILINE) is not None


def has_stack_canaries(program):
    return '__stack_chk_fail' in symbol_names(program)


@functools.lru_cache(maxsize=None)
def fortifiable_functions():
    """The libc functions that have a checked variant (snprintf for
    __snprintf_chk), read from the libc this interpreter runs on."""
    with open('/proc/self/maps') as maps:
        libc = next(line.split()[-1] for line in maps if line.rstrip().endswith('/libc.so.6'))
    return {name[2:-4] for name in symbol_names(libc) if FORTIFIED_FUNCTION.match(name)} - set(STACK_PROTECTOR_SYMBOLS)


def has_checked_functions(program):
    """Whether it calls a checked function, or has nothing fortify could check.

    memcpy, memmove and memset become checked calls only where the compiler
    knows the destination's size, which a C++ container's copies never tell
    it: a program that calls only those (the watchdog) shows nothing either
    way. Any other fortifiable call (snprintf, fprintf) is checked whenever
    _FORTIFY_SOURCE is defined."""
    names = symbol_names(program)
    if any(FORTIFIED_FUNCTION.match(name) and name not in STACK_PROTECTOR_SYMBOLS for name in names):
        return True
    unchecked = (names & fortifiable_functions()) - {'memcpy', 'memmove', 'memset'}
    return not unchecked


# What each check asks and how a failure names what is missing.
CHECKS = (
    (is_position_independent, 'PIE: readelf -h says no Type DYN (link with -pie, compile with -fPIE)'),
    (is_bound_at_start, 'BIND_NOW: readelf -d has neither BIND_NOW nor FLAGS NOW (link with -z now)'),
    (has_read_only_relocations, 'RELRO: readelf -l has no GNU_RELRO segment (link with -z relro)'),
    (has_stack_canaries, 'stack protector: no __stack_chk_fail in its symbols (compile with -fstack-protector-strong)'),
)
FORTIFY_CHECK = (has_checked_functions,
                 'fortified functions: no __*_chk function in its symbols though it calls fortifiable ones '
                 '(compile with -D_FORTIFY_SOURCE=2 and -O1 or more)')


def install(build, prefix):
    result = subprocess.run(['cmake', '--install', build, '--prefix', prefix], capture_output=True, text=True)
    if result.returncode != 0:
        fail('cmake --install: ' + result.stdout + result.stderr)


def installed_executables(prefix):
    """Every ELF file with an execute bit under the prefix, relative to it."""
    found = []
    for folder, _, files in os.walk(prefix):
        for name in files:
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK) and not os.path.islink(path):
                with open(path, 'rb') as file:
                    if file.read(4) == b'\x7fELF':
                        found.append(os.path.relpath(path, prefix))
    return sorted(found)


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != '--without-fortify'):
        print(__doc__)
        return 2
    build = sys.argv[1]
    checks = CHECKS if '--without-fortify' in sys.argv else CHECKS + (FORTIFY_CHECK, )
    with tempfile.TemporaryDirectory(prefix='rudodivo-hardening-') as prefix:
        install(build, prefix)
        programs = installed_executables(prefix)
        absent = [program for program in EXPECTED_PROGRAMS if program not in programs]
        if absent:
            fail('not installed: ' + ', '.join(absent))
        lacking = []
        for program in programs:
            missing = [what for check, what in checks if not check(os.path.join(prefix, program))]
            lacking += [f'{program} lacks {what}' for what in missing]
            print(f'{program}: {len(checks) - len(missing)} of {len(checks)} hardening checks passed')
    if lacking:
        fail('\n  ' + '\n  '.join(lacking))
    print(f'hardening: {len(programs)} programs passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
