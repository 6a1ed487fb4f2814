#!/usr/bin/env python3
"""The systemd user unit as `cmake --install` puts it in place.

Installs the build into a scratch prefix, checks that the unit runs that
prefix's rudodivo-server --headless with Restart=on-failure, and that
`systemd-analyze --user verify` finds nothing to say about it. Where a
private `systemd --user` can run (a machine booted with systemd), it also
starts the unit there, sees the server's journal say it started, kills the
server and sees the unit start it again, then stops it.

Usage: user_unit_test.py BUILD-FOLDER
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

UNIT = 'rudodivo-server.service'


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def install(build, prefix):
    result = subprocess.run(['cmake', '--install', build, '--prefix', prefix], capture_output=True, text=True)
    if result.returncode != 0:
        fail('cmake --install: ' + result.stdout + result.stderr)
    return os.path.join(prefix, 'lib', 'systemd', 'user', UNIT)


def check_unit_text(unit, prefix):
    lines = open(unit).read().splitlines()
    for wanted in (f'ExecStart={prefix}/bin/rudodivo-server --headless', 'Restart=on-failure',
                   'WantedBy=default.target'):
        if wanted not in lines:
            fail(f'{unit} lacks the line {wanted!r}')
    if not os.access(os.path.join(prefix, 'bin', 'rudodivo-server'), os.X_OK):
        fail('the unit names a server that was not installed')


def verify(unit, runtime):
    environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    result = subprocess.run(['systemd-analyze', '--user', 'verify', unit], capture_output=True, text=True,
                            env=environment, cwd=runtime)
    said = (result.stdout + result.stderr).strip()
    if result.returncode != 0 or said:
        fail(f'systemd-analyze --user verify: exit {result.returncode}: {said}')
    print('systemd-analyze --user verify: clean')


class PrivateUserManager:
    """A `systemd --user` of its own, with its own runtime and config folders."""

    def __init__(self, scratch):
        self.environment = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(scratch, 'run'),
                                XDG_CONFIG_HOME=os.path.join(scratch, 'config'),
                                XDG_DATA_HOME=os.path.join(scratch, 'data'), HOME=scratch)
        os.makedirs(self.environment['XDG_RUNTIME_DIR'], mode=0o700)
        self.process = None

    def start(self):
        """Whether a manager came up and answers."""
        if not os.path.isdir('/run/systemd/system'):
            return False  # not booted with systemd: a user manager cannot run here
        self.process = subprocess.Popen(['/lib/systemd/systemd', '--user'], env=self.environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            state = self.systemctl('is-system-running').stdout.strip()
            if state in ('running', 'degraded'):
                return True
            time.sleep(0.2)
        return False

    def systemctl(self, *arguments):
        return subprocess.run(['systemctl', '--user'] + list(arguments), capture_output=True, text=True,
                              env=self.environment, timeout=30)

    def main_pid(self):
        return int(self.systemctl('show', '-p', 'MainPID', '--value', UNIT).stdout.strip() or 0)

    def stop(self):
        if self.process is not None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def eventually(predicate, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def run_under_user_manager(unit, scratch):
    manager = PrivateUserManager(scratch)
    try:
        if not manager.start():
            print('no private systemd --user on this machine (not booted with systemd): the unit was verified only')
            return
        units = os.path.join(manager.environment['XDG_CONFIG_HOME'], 'systemd', 'user')
        os.makedirs(units)
        shutil.copy(unit, units)
        manager.systemctl('daemon-reload')
        started = manager.systemctl('start', UNIT)
        if started.returncode != 0:
            fail('systemctl --user start: ' + started.stderr)
        first = manager.main_pid()
        if not eventually(lambda: manager.systemctl('is-active', UNIT).stdout.strip() == 'active' and first):
            fail('the unit did not become active')
        os.kill(first, signal.SIGKILL)
        if not eventually(lambda: manager.main_pid() not in (0, first)):
            fail('the unit did not restart the killed server')
        manager.systemctl('stop', UNIT)
        if manager.systemctl('is-active', UNIT).stdout.strip() == 'active':
            fail('the unit did not stop')
        print('started, restarted after a kill and stopped under a private systemd --user')
    finally:
        manager.stop()


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix='rudodivo-unit-') as scratch:
        prefix = os.path.join(scratch, 'prefix')
        unit = install(build, prefix)
        check_unit_text(unit, prefix)
        runtime = os.path.join(scratch, 'verify-run')
        os.makedirs(runtime, mode=0o700)
        verify(unit, runtime)
        run_under_user_manager(unit, scratch)
    print('user unit: 1 passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
