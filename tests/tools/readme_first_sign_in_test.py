#!/usr/bin/env python3
"""The README's first sign-in, run as it stands.

Takes the shell block that follows the "first sign-in" marker in README.md,
points its build/default/ at this build, and runs it with bash from the
source folder, with a scratch HOME (so ~/.local/share is a fresh data
folder), no system bus (no avahi-daemon to advertise through) and, where
the machine allows, in a network namespace of its own
with only loopback up (so port 32103 is its own and nothing multicasts).
Passes when the block exits 0 and its console printed a verified ping, an
opened bootstrap, a login and a recording.

Usage: readme_first_sign_in_test.py SOURCE-FOLDER BUILD-FOLDER
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = '<!-- first sign-in'


def readme_block(source):
    text = open(os.path.join(source, 'README.md'), encoding='utf-8').read()
    found = re.search(re.escape(MARKER) + r'[^\n]*\n```sh\n(.*?)\n```', text, re.S)
    if not found:
        raise SystemExit('FAILED: README.md has no shell block after the first sign-in marker')
    return found.group(1)


def private_network():
    """The command prefix for a network namespace of its own, or none."""
    if shutil.which('unshare') is None:
        return []
    probe = subprocess.run(['unshare', '-n', 'true'], capture_output=True)
    return ['unshare', '-n'] if probe.returncode == 0 else []


def json_lines(text):
    lines = []
    for line in text.splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            pass
    return [line for line in lines if isinstance(line, dict)]


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    block = readme_block(source).replace('build/default/', build + '/')
    with tempfile.TemporaryDirectory(prefix='rudodivo-readme-') as home:
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith(('XDG_', 'KORVEL_', 'DISPLAY', 'WAYLAND'))}
        # No system bus: the server finds no avahi-daemon to advertise through
        # (nothing multicasts from a test) and no login manager.
        environment.update(HOME=home, XDG_RUNTIME_DIR=home,
                           DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(home, 'no-bus'))
        namespace = private_network()
        # Whatever happens, no server of the block outlives it.
        script = (('ip link set lo up\n' if namespace else '') + "trap 'kill $(jobs -p) 2>/dev/null || true; wait' EXIT\n" +
                  'set -e\n' + block + '\n')
        result = subprocess.run(namespace + ['bash', '-c', script], cwd=home, env=environment, capture_output=True,
                                text=True, timeout=120, stdin=subprocess.DEVNULL)
        # The block runs in the source folder in the README; here in the
        # scratch HOME, so that server.log and anna.wav land there.
        print(result.stdout)
        print(result.stderr, file=sys.stderr)
        log = os.path.join(home, 'server.log')
        server_log = open(log, errors='replace').read() if os.path.exists(log) else ''
        faults = []
        if result.returncode != 0:
            faults.append(f'the block exited {result.returncode}')
        steps = json_lines(result.stdout)
        ping = [line for line in steps if line.get('step') == 'ping' and line.get('signatureVerified') is True]
        if not ping:
            faults.append('no ping with a valid signature')
        if not any(line.get('step') == 'bootstrap' and 'error' not in line for line in steps):
            faults.append('no opened bootstrap')
        if not any(line.get('step') == 'login' and line.get('granted') is True for line in steps):
            faults.append('no login')
        if not any(line.get('step') == 'record' and 'error' not in line for line in steps):
            faults.append('no recording')
        if not os.path.exists(os.path.join(home, 'anna.wav')):
            faults.append('no anna.wav')
        if 'DNSServiceErrorType' in server_log:
            faults.append('the journal names a DNS-SD error code instead of Avahi\'s text')
        for fault in faults:
            print('FAILED: ' + fault)
        if faults:
            print('--- server.log\n' + server_log)
            print('readme first sign-in: 0 passed, 1 failed')
            return 1
    print('readme first sign-in: 1 passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
