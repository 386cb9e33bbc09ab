#!/usr/bin/env python3
"""Starts and stops Debian's nginx serving one folder on 127.0.0.1, for tests and benchmarks.

  nginx_server.py start ROOT STATE [--watch PID] [--limit-rate RATE]   prints the port once the server answers
  nginx_server.py stop STATE

STATE is a folder of the caller's (a temporary one): the configuration, the pid file and the logs go
there. The server runs as one process (no master), on a free port. The access log
(STATE/access.log) has one line per request: method, path, the Range header in quotes, status, body
bytes sent and the serial number of the connection that carried it. With --watch, the server is stopped when the process PID ends, so that a test that
dies leaves no server behind. With --limit-rate, every answer is sent at most at RATE bytes a second
(nginx's limit_rate, e.g. "50m"), as over a slower connection.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

CONFIG = """daemon off;
master_process off;
worker_processes 1;
pid {state}/nginx.pid;
error_log {state}/error.log warn;
events {{ worker_connections 256; }}
http {{
    log_format ranges '$request_method $uri "$http_range" $status $body_bytes_sent $connection';
    access_log {state}/access.log ranges;
    client_body_temp_path {state}/client_body;
    proxy_temp_path {state}/proxy;
    fastcgi_temp_path {state}/fastcgi;
    uwsgi_temp_path {state}/uwsgi;
    scgi_temp_path {state}/scgi;
    default_type application/octet-stream;
    sendfile on;{limit}
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        location / {{ }}
        location = /.log-barrier {{ access_log off; return 204; }}
    }}
}}
"""


def nginx_binary():
    for candidate in (shutil.which("nginx"), "/usr/sbin/nginx"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("nginx_server: nginx is not installed (scripts/setup installs nginx-light)")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def watch(parent, server):
    """Forks a watcher that stops the server when the parent process ends."""
    if os.fork() != 0:
        return
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    while True:
        time.sleep(0.5)
        if not running(server):
            os._exit(0)
        if not running(parent):
            stop_pid(server)
            os._exit(0)


def running(pid):
    """True while the process exists and has not ended (an ended one may wait to be reaped by init)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def stop_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        return
    for _ in range(200):
        if not running(pid):
            return
        time.sleep(0.01)
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def start(root, state, parent, limit_rate=None):
    root = os.path.abspath(root)
    state = os.path.abspath(state)
    os.makedirs(state, exist_ok=True)
    binary = nginx_binary()
    for _ in range(5):
        port = free_port()
        config = os.path.join(state, "nginx.conf")
        with open(config, "w") as out:
            limit = "\n    limit_rate %s;" % limit_rate if limit_rate else ""
            out.write(CONFIG.format(state=state, root=root, port=port, limit=limit))
        with open(os.path.join(state, "nginx.out"), "w") as log:
            server = subprocess.Popen([binary, "-p", state + "/", "-e", os.path.join(state, "error.log"), "-c", config],
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        deadline = time.time() + 10
        while time.time() < deadline and server.poll() is None and not answers(port):
            time.sleep(0.02)
        if server.poll() is None and answers(port):
            with open(os.path.join(state, "server.pid"), "w") as out:
                out.write(str(server.pid))
            if parent:
                watch(parent, server.pid)
            print(port, flush=True)
            return 0
        if server.poll() is None:
            stop_pid(server.pid)
    sys.stderr.write(open(os.path.join(state, "nginx.out")).read())
    return 1


def stop(state):
    try:
        pid = int(open(os.path.join(state, "server.pid")).read())
    except (OSError, ValueError):
        return 0
    stop_pid(pid)
    os.remove(os.path.join(state, "server.pid"))
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "start":
        options = dict(zip(argv[3::2], argv[4::2]))
        if len(argv[3:]) % 2 != 0 or not set(options) <= {"--watch", "--limit-rate"}:
            sys.stderr.write(__doc__)
            return 2
        return start(argv[1], argv[2], int(options.get("--watch", 0)), options.get("--limit-rate"))
    if len(argv) == 2 and argv[0] == "stop":
        return stop(argv[1])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
