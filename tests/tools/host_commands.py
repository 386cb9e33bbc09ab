#!/usr/bin/env python3
"""Runs commands of the build machine for tests that run under Wine.

A Windows test cannot start the build machine's tools (the Python fixture and check tools, nginx's
launcher). CTest starts this service natively before those tests and stops it after them; a test
connects to it on the loopback address and asks for one of:

  path <Windows path>   -> "0\n<host path>"  (the drive mapping of the Wine prefix)
  run <shell command>   -> "<exit status>\n<standard output>"

A command names the tests' files by their Windows paths: before it runs, every drive path in it (a
letter, ':' and a separator at the start of a word, up to the next quote, blank or ';') becomes its
host path.

A request is "<token>\n<verb>\n<payload length>\n<payload>"; the token is random, and only the state
file holds it, readable by the user who started the service alone. Requests without it get nothing.

  host_commands.py start <state-file> <wine-prefix>
  host_commands.py stop <state-file>
"""
import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time

IDLE_SECONDS = 1800  # a service whose stop never came ends by itself


def host_path(prefix, windows_path):
    """The host path of a Windows path under the prefix's drive links."""
    path = windows_path.replace("\\", "/")
    if len(path) >= 2 and path[1] == ":":
        drive = os.path.join(prefix, "dosdevices", path[0].lower() + ":")
        rest = path[2:].lstrip("/")
        return os.path.join(os.path.realpath(drive), rest) if rest else os.path.realpath(drive)
    return path


DRIVE_PATH = re.compile(r"(?<![A-Za-z0-9_])[A-Za-z]:[\\/][^'\"\s;]*")


def translate_command(prefix, command):
    return DRIVE_PATH.sub(lambda match: host_path(prefix, match.group(0)), command)


def read_request(connection):
    """(token, verb, payload) of "<token>\\n<verb>\\n<length>\\n<payload>"; None when cut short."""
    data = b""
    while data.count(b"\n") < 3:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        data += chunk
    token, verb, length, payload = data.split(b"\n", 3)
    if not length.isdigit():
        return None
    while len(payload) < int(length):
        chunk = connection.recv(65536)
        if not chunk:
            return None
        payload += chunk
    return token, verb, payload


def answer(connection, status, body):
    connection.sendall(str(status).encode() + b"\n" + body)


def handle(connection, token, prefix):
    with connection:
        connection.settimeout(600)
        try:
            request = read_request(connection)
            if request is None or not secrets.compare_digest(request[0], token.encode()):
                return
            _, verb, payload = request
            text = payload.decode("utf-8", "surrogateescape")
            if verb == b"path":
                answer(connection, 0, host_path(prefix, text).encode("utf-8", "surrogateescape"))
            elif verb == b"run":
                done = subprocess.run(["/bin/sh", "-c", translate_command(prefix, text)], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
                status = done.returncode if done.returncode >= 0 else 128 - done.returncode
                answer(connection, status, done.stdout)
        except OSError:
            pass


def serve(listener, token, prefix):
    listener.settimeout(60)
    last = time.monotonic()
    while time.monotonic() - last < IDLE_SECONDS:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        last = time.monotonic()
        # Tests run side by side: each request is served on a thread of its own.
        threading.Thread(target=handle, args=(connection, token, prefix), daemon=True).start()


def start(state_file, prefix):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    token = secrets.token_hex(16)
    port = listener.getsockname()[1]
    pid = os.fork()
    if pid == 0:
        os.setsid()
        # Away from CTest's pipes, which it reads until every writer has gone; the tools' error
        # output goes to a log beside the state file.
        devnull = os.open(os.devnull, os.O_RDWR)
        log = os.open(state_file + ".log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        os.dup2(devnull, 0)
        os.dup2(devnull, 1)
        os.dup2(log, 2)
        serve(listener, token, os.path.abspath(prefix))
        os._exit(0)
    listener.close()
    os.makedirs(os.path.dirname(os.path.abspath(state_file)), exist_ok=True)
    temporary = state_file + ".new"
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as out:
        out.write("%d %s %d\n" % (port, token, pid))
    os.replace(temporary, state_file)


def stop(state_file):
    try:
        with open(state_file) as state:
            pid = int(state.read().split()[2])
        os.remove(state_file)
    except (OSError, ValueError, IndexError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        pass


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "start":
        stop(sys.argv[2])
        start(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "stop":
        stop(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
