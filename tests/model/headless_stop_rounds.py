#!/usr/bin/env python3
"""Stops a headless rudodivo-server right after an admin console's edits and
checks what config.json kept.

TERM rounds: an admin console sets op2's mic trim; within 100 ms of the
journal acknowledging it the server gets SIGTERM. It must exit 0 with the
edit in config.json.

KILL rounds: an admin console sets op2's mic trim 30 times, 150 ms apart
(values -20, -19, ... 9); 3.6 to 4.2 s after the first acknowledgement, the
burst still going, the server gets SIGKILL. config.json must parse and hold
the edit acknowledged last at least 3.5 s before the kill, or a later one:
edits that keep coming are written at least every 2 s, and a loaded machine
(two cores, sanitizers, four servers saving at once) takes up to another
1.5 s to finish the write. Before each round
config.json holds 12, a value no edit of the round sets.

Rounds run `--parallel` at a time, each lane in a home folder of its own
made from the template configuration (users op1, an admin with the
password admin-pass-1, and op2), its rounds one after the other there.
Prints one line per round and exits 1 when any round failed.
"""

import argparse
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

ADMIN = ["op1", "admin-pass-1"]
TARGET = "op2"
SENTINEL_TRIM = 12
BURST_VALUES = list(range(-20, 10))  # 30 edits, none of them the sentinel
BURST_SPACING_S = 0.15
KILL_AFTER_S = (3.6, 4.2)
SAVED_WITHIN_S = 3.5
TERM_WITHIN_S = 0.1
PATIENCE_S = 30.0
ACK = re.compile(r"\[ADMIN\] op1 set op2 mic trim to (-?\d+) dB")

port_lock = threading.Lock()


# A home keeps its port for all its rounds, and its server is down between
# them: a port of the ephemeral range could meanwhile be handed to any other
# program's socket (the parallel tests open thousands), and the next server
# then could not bind it. So the ports come from below that range.
PORTS = range(20000, 32000)


def free_port():
    """A port below the ephemeral range free for both TCP and UDP a moment ago."""
    with port_lock:
        while True:
            port = random.choice(PORTS)
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp, \
                        socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                    tcp.bind(("127.0.0.1", port))
                    udp.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue


class Home:
    """A scratch home with the data folder's configuration and journal."""

    def __init__(self, work, name, template):
        self.path = os.path.join(work, name)
        self.data = os.path.join(self.path, "Korvel Rudodivo Server")
        os.makedirs(self.data, exist_ok=True)
        self.config = os.path.join(self.data, "config.json")
        self.journal = os.path.join(self.data, "Logs", "server.log")
        self.port = free_port()
        with open(template, encoding="utf-8") as source:
            document = json.load(source)
        document["port"] = self.port
        self.write(document)

    def read(self):
        with open(self.config, encoding="utf-8") as source:
            return json.load(source)

    def write(self, document):
        for path in (self.config, self.config + ".bak"):
            with open(path, "w", encoding="utf-8") as target:
                json.dump(document, target, indent=2, sort_keys=True)

    def trim(self, document=None):
        document = document if document is not None else self.read()
        return next(u["micTrimDB"] for u in document["users"] if u["username"] == TARGET)

    def set_trim(self, value):
        document = self.read()
        next(u for u in document["users"] if u["username"] == TARGET)["micTrimDB"] = value
        self.write(document)

    def journal_bytes(self):
        try:
            with open(self.journal, encoding="utf-8", errors="replace") as source:
                return source.read()
        except FileNotFoundError:
            return ""


class Server:
    def __init__(self, binary, home):
        self.home = home
        environment = dict(os.environ)
        environment.update(
            {
                "XDG_DATA_HOME": home.path,
                "XDG_CONFIG_HOME": home.path,
                "XDG_RUNTIME_DIR": home.path,
                "KORVEL_TICK_RT": "off",
            }
        )
        self.output = open(os.path.join(home.path, "server.out"), "ab")
        self.process = subprocess.Popen(
            [binary, "--headless"], env=environment, stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output
        )

    def wait_started(self, since):
        deadline = time.monotonic() + PATIENCE_S
        while time.monotonic() < deadline:
            if "[ENGINE STARTED]" in self.home.journal_bytes()[since:]:
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def end(self, how):
        self.process.send_signal(how)
        try:
            return self.process.wait(PATIENCE_S)
        finally:
            self.output.close()


def console(binary, port, script):
    return subprocess.Popen(
        [binary, "--server", "127.0.0.1:%d" % port] + script,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


def acknowledged(home, since):
    """The trims the journal acknowledged since byte `since`, in order."""
    return [int(value) for value in ACK.findall(home.journal_bytes()[since:])]


def term_round(arguments, home, value):
    since = len(home.journal_bytes())
    server = Server(arguments.server, home)
    if not server.wait_started(since):
        server.end(signal.SIGKILL)
        return "the server did not start"
    deadline = time.monotonic() + PATIENCE_S
    edit = None
    while value not in acknowledged(home, since) and time.monotonic() < deadline:
        # A console whose command the server shed on a loaded machine is run again.
        if edit is None or edit.poll() is not None:
            edit = console(arguments.console, home.port, ["login"] + ADMIN + ["mic-trim", TARGET, str(value), "listen", "1"])
        time.sleep(0.005)
    if value not in acknowledged(home, since):
        server.end(signal.SIGKILL)
        edit.kill()
        return "the edit to %d was never acknowledged" % value
    time.sleep(random.uniform(0, TERM_WITHIN_S))
    status = server.end(signal.SIGTERM)
    edit.kill()
    edit.wait()
    if status != 0:
        return "the server exited with %s" % status
    saved = home.trim()
    if saved != value:
        return "config.json holds %d, the acknowledged edit was %d" % (saved, value)
    return None


def kill_round(arguments, home):
    home.set_trim(SENTINEL_TRIM)
    since = len(home.journal_bytes())
    server = Server(arguments.server, home)
    if not server.wait_started(since):
        server.end(signal.SIGKILL)
        return "the server did not start"
    script = ["login"] + ADMIN
    for value in BURST_VALUES:
        script += ["mic-trim", TARGET, str(value), "listen", str(BURST_SPACING_S)]
    burst = console(arguments.console, home.port, script)
    seen = {}  # value -> when the journal showed its acknowledgement
    kill_after = random.uniform(*KILL_AFTER_S)
    deadline = time.monotonic() + PATIENCE_S
    while time.monotonic() < deadline:
        now = time.monotonic()
        for value in acknowledged(home, since):
            seen.setdefault(value, now)
        if seen and now - min(seen.values()) >= kill_after:
            break
        time.sleep(0.01)
    killed_at = time.monotonic()
    server.end(signal.SIGKILL)
    burst.kill()
    burst.wait()
    before = [v for v, at in seen.items() if at <= killed_at - SAVED_WITHIN_S]
    if not before:
        return "no edit was acknowledged %.1f s before the kill (%d acknowledged)" % (SAVED_WITHIN_S, len(seen))
    oldest_allowed = max(before, key=BURST_VALUES.index)
    try:
        saved = home.trim()
    except (ValueError, KeyError, StopIteration, OSError) as error:
        return "config.json does not parse: %s" % error
    if saved not in BURST_VALUES or BURST_VALUES.index(saved) < BURST_VALUES.index(oldest_allowed):
        return "config.json holds %d; %d was acknowledged %.1f s before the kill" % (saved, oldest_allowed, SAVED_WITHIN_S)
    return None


def in_lanes(arguments, name, rounds, play):
    """Plays `rounds` rounds, `--parallel` at a time, each lane in a home of
    its own; one result per round ("ok" or what failed)."""
    results = [None] * rounds
    lanes = max(1, min(arguments.parallel, rounds))
    homes = [Home(arguments.work, "%s%d" % (name, lane), arguments.template) for lane in range(lanes)]

    def lane(index):
        for number in range(index, rounds, lanes):
            results[number] = play(homes[index], number) or "ok"

    threads = [threading.Thread(target=lane, args=(i,)) for i in range(lanes)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def term_round_in(arguments):
    def play(home, number):
        value = BURST_VALUES[(number * 7) % len(BURST_VALUES)]
        if value == home.trim():
            value = SENTINEL_TRIM
        return term_round(arguments, home, value)

    return play


def run(arguments):
    failures = 0
    for kind, rounds, play in (
        ("TERM", arguments.term_rounds, term_round_in(arguments)),
        ("KILL", arguments.kill_rounds, lambda home, number: kill_round(arguments, home)),
    ):
        for number, result in enumerate(in_lanes(arguments, kind.lower(), rounds, play)):
            print("%s round %d: %s" % (kind, number + 1, result), flush=True)
            failures += result != "ok"
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", required=True, help="rudodivo-server")
    parser.add_argument("--console", required=True, help="rudodivo-console")
    parser.add_argument("--template", required=True, help="the configuration every home starts from")
    parser.add_argument("--work", required=True, help="a scratch folder for the homes")
    parser.add_argument("--term-rounds", type=int, default=20)
    parser.add_argument("--kill-rounds", type=int, default=20)
    parser.add_argument("--parallel", type=int, default=4)
    arguments = parser.parse_args()
    os.makedirs(arguments.work, exist_ok=True)
    sys.exit(run(arguments))


if __name__ == "__main__":
    main()
