#!/usr/bin/env python3
"""Every program's command line as a new user first meets it.

Each program prints its usage on standard output for --help and exits 0;
with no arguments (where it needs some) and with an argument it does not
know it prints its usage on standard error and exits 2, doing nothing else.

Usage: tool_usage_test.py NAME=PATH...   (the programs this build made)
"""
import os
import subprocess
import sys
import tempfile

# name: (the first line of its usage, whether it runs with no arguments)
PROGRAMS = {
    'rudodivo-console': ('usage: rudodivo-console [--server HOST:PORT] [--engine-key BASE64] [--timeout SECONDS] '
                         'STEP...', False),
    'rudodivo-enginehost': ('usage: rudodivo-enginehost --config config.json [--port N] [--name TEXT] '
                            '[--no-advertise] [--bind IPV4]', False),
    'rudodivo-loadgen': ('usage: rudodivo-loadgen -n N [--server HOST:PORT] [--users FORMAT] [--password TEXT] '
                         '[--talk-share 0..1]', False),
    'rudodivo-abuse': ('usage: rudodivo-abuse --abuse KIND[,KIND...]|all [--seconds S] [--warmup S] [--short] '
                       '[--rate R]', False),
    'rudodivo-wakeprobe': ('usage: rudodivo-wakeprobe --seconds S [--period-us P]', False),
    'playout-sim': ('usage: playout-sim [options] OUT.wav', False),
    'mix-offline': ('usage: mix-offline --config config.json --out DIR [options]', False),
    'ui-gallery': ('usage: ui-gallery OUTPUT-FOLDER', False),
    # Opens its window.
    'table-kit-demo': ('usage: table-kit-demo [--screenshot FILE]', True),
    # Runs the server.
    'rudodivo-server': ('usage: rudodivo-server [--headless] [DOCUMENT.kvrudodivo ...]', True),
    # Watches the server.
    'rudodivo-watchdog': ('usage: rudodivo-watchdog [--interval-ms=<10..60000>]', True),
}

# name: (arguments, a line it writes on standard error) for command lines a
# program must refuse before it does anything.
REFUSALS = {
    'rudodivo-console': [
        (['--no-such-option'], 'rudodivo-console: unknown option --no-such-option'),
        # The ping would have run before the unknown step was reached.
        (['ping', 'pong'], 'rudodivo-console: unknown step pong'),
        (['ping', 'bootstrap', 'anna'], 'rudodivo-console: bootstrap needs 2 value(s)'),
        (['--server'], 'rudodivo-console: --server needs a value'),
        (['--timeout', '0', 'ping'], 'rudodivo-console: --timeout needs a number of seconds above 0, not "0"'),
    ],
    'rudodivo-enginehost': [(['--no-such-option'], 'unknown option --no-such-option')],
    'rudodivo-loadgen': [(['--no-such-option'], 'unknown option --no-such-option')],
    'rudodivo-abuse': [(['--no-such-option'], 'unknown option --no-such-option')],
    'rudodivo-wakeprobe': [(['--no-such-option', '1'], 'rudodivo-wakeprobe: unknown option --no-such-option')],
    'playout-sim': [(['--no-such-option'], 'playout-sim: unknown option --no-such-option')],
    'mix-offline': [(['--config'], 'mix-offline: --config needs a value')],
    'ui-gallery': [(['--no-such-option'], 'ui-gallery: unknown arguments')],
    'table-kit-demo': [(['--no-such-option'], "table-kit-demo: Unknown option 'no-such-option'.")],
    'rudodivo-server': [(['--no-such-option'], 'rudodivo-server: unknown option --no-such-option')],
    'rudodivo-watchdog': [(['--no-such-option'], 'usage: rudodivo-watchdog [--interval-ms=<10..60000>]')],
}


def run(path, arguments, home):
    # No display and no Qt platform named: a program must read its command
    # line before it makes its Qt application, which aborts without one.
    environment = dict(os.environ, HOME=home, XDG_DATA_HOME=home + '/data', XDG_CONFIG_HOME=home + '/config',
                       XDG_RUNTIME_DIR=home)
    for name in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM'):
        environment.pop(name, None)
    return subprocess.run([path] + arguments, capture_output=True, text=True, timeout=60, env=environment,
                          cwd=home, stdin=subprocess.DEVNULL)


def check(name, path, home):
    usage, runs_bare = PROGRAMS[name]
    faults = []

    def expect(arguments, status, stream, line):
        result = run(path, arguments, home)
        text = result.stdout if stream == 'stdout' else result.stderr
        if result.returncode != status or line not in text.splitlines() or usage not in text.splitlines():
            faults.append(f'{name} {" ".join(arguments)}: exit {result.returncode} (want {status}), '
                          f'{stream} {text!r} (want the line {line!r} and the usage)')
        other = result.stderr if stream == 'stdout' else result.stdout
        if stream == 'stdout' and other:
            faults.append(f'{name} {" ".join(arguments)}: wrote to standard error: {other!r}')
        return result

    expect(['--help'], 0, 'stdout', usage)
    if not runs_bare:
        expect([], 2, 'stderr', usage)
    for arguments, line in REFUSALS[name]:
        expect(arguments, 2, 'stderr', line)
    left = [entry for entry in os.listdir(home) if entry not in ('data', 'config')]
    if left:
        faults.append(f'{name}: left {left} in its working folder')
    return faults


def main():
    programs = {name: os.path.abspath(path) for name, path in (argument.split('=', 1) for argument in sys.argv[1:])}
    unknown = set(programs) - set(PROGRAMS)
    if unknown:
        print(f'no expectations for {sorted(unknown)}')
        return 1
    failed = 0
    for name, path in sorted(programs.items()):
        with tempfile.TemporaryDirectory(prefix='rudodivo-usage-') as home:
            faults = check(name, path, home)
        print(f'{name}: {"FAILED" if faults else "ok"}')
        for fault in faults:
            print('  ' + fault)
        failed += 1 if faults else 0
    print(f'programs: {len(programs) - failed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
