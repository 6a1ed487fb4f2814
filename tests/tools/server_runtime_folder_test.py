#!/usr/bin/env python3
"""Where the headless server takes the lock the crash watchdog looks for.

The watchdog takes only an absolute XDG_RUNTIME_DIR. The server must read the
variable by the same rule: with an absolute runtime folder it takes
app.korvel.rudodivo.server.lock there; with a relative one it takes none (and
says the watchdog cannot see it) instead of a lock below its working folder
that no watchdog ever looks at.

Usage: server_runtime_folder_test.py PATH-TO-rudodivo-server
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LOCK = 'app.korvel.rudodivo.server.lock'
UNSEEN = 'the crash watchdog cannot see this server'


def private_network():
    """The command prefix for a network namespace of its own, or none."""
    if shutil.which('unshare') is None:
        return []
    probe = subprocess.run(['unshare', '-n', 'true'], capture_output=True)
    return ['unshare', '-n'] if probe.returncode == 0 else []


def run_until(server, home, runtime, ready):
    """Starts the server with XDG_RUNTIME_DIR=runtime, waits (20 s at most)
    until ready(home, log) holds, stops it; returns whether it held and the
    server's standard error."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith(('XDG_', 'KORVEL_', 'DISPLAY', 'WAYLAND'))}
    # No system bus: no avahi-daemon to advertise through, no login manager.
    environment.update(HOME=home, XDG_RUNTIME_DIR=runtime, KORVEL_LOG_STDERR='1',
                       DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(home, 'no-bus'))
    log_path = os.path.join(home, 'stderr.log')
    with open(log_path, 'w') as log:
        process = subprocess.Popen(private_network() + [server, '--headless'], cwd=home, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    held = False
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and process.poll() is None:
            if ready(home, open(log_path, errors='replace').read()):
                held = True
                break
            time.sleep(0.05)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return held, open(log_path, errors='replace').read()


def main():
    server = os.path.abspath(sys.argv[1])
    faults = []
    with tempfile.TemporaryDirectory(prefix='rudodivo-runtime-') as home:
        runtime = os.path.join(home, 'run')
        os.makedirs(runtime, mode=0o700)
        held, log = run_until(server, home, runtime, lambda home, log: os.path.exists(os.path.join(runtime, LOCK)))
        if not held:
            faults.append(f'an absolute runtime folder: no {LOCK} in it within 20 s; stderr {log[-2000:]!r}')

    with tempfile.TemporaryDirectory(prefix='rudodivo-runtime-') as home:
        os.makedirs(os.path.join(home, 'run'), mode=0o700)
        held, log = run_until(server, home, 'run', lambda home, log: UNSEEN in log)
        if not held:
            faults.append(f'a relative runtime folder: no line saying "{UNSEEN}" within 20 s; stderr {log[-2000:]!r}')
        if os.path.exists(os.path.join(home, 'run', LOCK)):
            faults.append(f'a relative runtime folder: the server took run/{LOCK} below its working folder')

    for fault in faults:
        print('FAILED: ' + fault)
    print('server runtime folder: ' + ('FAILED' if faults else 'ok'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
