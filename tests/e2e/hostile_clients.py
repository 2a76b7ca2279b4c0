"""Hostile local clients against the running agent (driven by agent_hostile_clients_test.sh, as root).

    hostile_clients.py AGENT_PID TOKEN UPSTREAM_HOST

Each row of the table prints one line "ok <row>: <what was seen>" or "FAIL <row>: <why>"; the exit status is the
number of failed rows. The trickling upstream listens on UPSTREAM_HOST:8080 (a test address on the namespace's
loopback).
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

AGENT = ("127.0.0.1", 4000)
HOST = "127.0.0.1:4000"
GIB = 1 << 30
MIB = 1 << 20

agent_pid, token, upstream_host = int(sys.argv[1]), sys.argv[2], sys.argv[3]
failures = 0


def machine_root():
    """Root of the machine itself, not of a user namespace that maps only the caller: a second account exists."""
    with open("/proc/self/uid_map") as f:
        return os.geteuid() == 0 and f.read().split() == ["0", "0", "4294967295"]


def report(row, ok, seen):
    global failures
    print(("ok " if ok else "FAIL ") + row + ": " + seen, flush=True)
    failures += 0 if ok else 1


def status_field(name):
    with open(f"/proc/{agent_pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise RuntimeError(name)


def read_answer(sock, limit=30.0):
    """Everything the agent sends until it closes (or the limit passes): (status line, raw bytes)."""
    sock.settimeout(limit)
    data = b""
    deadline = time.monotonic() + limit
    try:
        while time.monotonic() < deadline:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data:
                head, _, body = data.partition(b"\r\n\r\n")
                length = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                if length and len(body) >= int(length[0].split(b":")[1]) and not head.startswith(b"HTTP/1.1 100"):
                    break
    except (ConnectionResetError, socket.timeout):
        pass
    return data


def request(method, target, body=b"", headers=(), limit=30.0):
    sock = socket.create_connection(AGENT)
    head = f"{method} {target} HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: {len(body)}\r\n"
    head += "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
    sock.sendall(head.encode() + body)
    data = read_answer(sock, limit)
    sock.close()
    return data


def body_of(data):
    return data.partition(b"\r\n\r\n")[2]


def status_line(data):
    return data.split(b"\r\n", 1)[0].decode(errors="replace")


# --- Another account of the machine: closed without an answer, even with the token ---------------------------------
OTHER_CLIENT = """
import socket, sys
s = socket.create_connection(("127.0.0.1", 4000))
s.sendall(sys.argv[1].encode())
s.settimeout(10)
try:
    data = s.recv(65536)
except ConnectionResetError:
    data = b""
print(repr(data))
"""
for row, head in [
    ("another account's /ping", f"GET /ping HTTP/1.1\r\nHost: {HOST}\r\n\r\n"),
    ("another account's /resolve with the token",
     f"GET /resolve?url=http%3A%2F%2F{upstream_host}%2F HTTP/1.1\r\nHost: {HOST}\r\nX-Morvane-Token: {token}\r\n\r\n"),
]:
    try:
        other = subprocess.run([sys.executable, "-c", OTHER_CLIENT, head], user=4242, group=4242, extra_groups=[],
                               capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        if machine_root():  # the run that can make one must check it
            report(row, False, f"no second account could be made ({e})")
        else:  # a user namespace with only this user in it
            print(f"skipped {row}: no second account here ({e})", flush=True)
        continue
    report(row, other.stdout.strip() == "b''", f"saw {other.stdout.strip() or other.stderr.strip()[-200:]}")
report("the user's own /ping meanwhile", body_of(request("GET", "/ping")) == b'{"status":"ok"}', "answered")

# --- 1 GiB unauthenticated bodies: answered on the head, never read -------------------------------------------------
def huge_body(row, head):
    before = status_field("VmHWM")
    sock = socket.create_connection(AGENT)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
    sent = [0]

    def stream():  # a generator of 1 GiB; it stops when the agent closes
        block = b"x" * MIB
        try:
            sock.sendall(head.encode())
            while sent[0] < GIB:
                sock.sendall(block)
                sent[0] += len(block)
        except OSError:
            pass

    writer = threading.Thread(target=stream)
    writer.start()
    data = read_answer(sock)
    writer.join(60)
    sock.close()
    grown = status_field("VmHWM") - before
    return data, sent[0], grown


for row, head, want in [
    ("1 GiB body without token", "POST /download-all HTTP/1.1\r\nHost: " + HOST +
     "\r\nContent-Length: 1073741824\r\nContent-Type: application/json\r\n\r\n", (b" 401 ", b"missing_agent_token")),
    ("1 GiB body, Expect 100-continue, foreign Host, unknown path", "POST /nowhere HTTP/1.1\r\nHost: evil.example"
     "\r\nContent-Length: 1073741824\r\nExpect: 100-continue\r\n\r\n", (b" 403 ", b"forbidden_host")),
    ("1 GiB chunked body to /ping", "POST /ping HTTP/1.1\r\nHost: " + HOST +
     "\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n", (b" 404 ", b"not_found")),
]:
    data, sent, grown = huge_body(row, head)
    first_line = status_line(data).encode()
    ok = want[0] in first_line and body_of(data) == want[1] and b"100 Continue" not in data and grown < 64 * 1024
    report(row, ok, f"{status_line(data)!r}, {sent // MIB} MiB pushed before the close, "
                    f"peak memory grew {grown} KiB")

# --- A body that stalls: closed within the deadline (60 s) ---------------------------------------------------------
stalled = socket.create_connection(AGENT)
stalled.sendall(f"POST /export-cancel HTTP/1.1\r\nHost: {HOST}\r\nX-Morvane-Token: {token}\r\n"
                "Content-Length: 100\r\n\r\n{".encode())
stalled_since = time.monotonic()
stall_result = {}


def watch_stall():
    data = read_answer(stalled, limit=90)
    stall_result["after"] = time.monotonic() - stalled_since
    stall_result["data"] = data


stall_watch = threading.Thread(target=watch_stall)
stall_watch.start()

# --- Nested a million deep: 400 like any bad body, and the agent lives on -----------------------------------------
deep = b"[" * 1_000_000 + b"]" * 1_000_000
for path, want in [("/export-cancel", b'{"error":"missing_client_export_id"}'), ("/download-all", b'{"error":"no_clips"}')]:
    data = request("POST", path, b'{"client_export_id":"deep","clips":[{}],"x":' + deep + b"}",
                   [("X-Morvane-Token", token), ("Content-Type", "application/json")])
    ping = request("GET", "/ping")
    ok = " 400 " in status_line(data) and body_of(data) == want and body_of(ping) == b'{"status":"ok"}'
    report(f"10^6-deep JSON to {path}", ok, f"{status_line(data)!r} {body_of(data)!r}, /ping {body_of(ping)!r}")


# --- 600 preview streams that never read, from an upstream that trickles ------------------------------------------
upstream_open = [0]
upstream_lock = threading.Lock()


def trickle(conn):
    with upstream_lock:
        upstream_open[0] += 1
    try:
        conn.recv(65536)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 100000000\r\n\r\n")
        while True:
            conn.sendall(b"\0")
            time.sleep(0.5)
    except OSError:
        pass
    finally:
        with upstream_lock:
            upstream_open[0] -= 1
        conn.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((upstream_host, 8080))
listener.listen(1024)
threading.Thread(target=lambda: [threading.Thread(target=trickle, args=(c,), daemon=True).start()
                                 for c, _ in iter(listener.accept, None)], daemon=True).start()

target = "/preview-stream?url=http%3A%2F%2F" + upstream_host + "%3A8080%2Fv.mp4"
streams = []
for _ in range(600):
    s = socket.create_connection(AGENT)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(f"GET {target} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
    streams.append(s)
deadline = time.monotonic() + 30
while time.monotonic() < deadline and upstream_open[0] < 64:
    time.sleep(0.05)
time.sleep(0.5)  # let any stream past the cap reach upstream, were there one

start = time.monotonic()
cancel = request("POST", "/export-cancel", b'{"client_export_id":"not-running"}',
                 [("X-Morvane-Token", token), ("Content-Type", "application/json")], limit=10)
took = time.monotonic() - start
threads = status_field("Threads")
report("POST /export-cancel during 600 non-reading streams",
       body_of(cancel) == b'{"ok":true,"running":false}' and took < 2.0,
       f"{body_of(cancel)!r} in {took:.3f} s; {upstream_open[0]} upstream fetches at once, agent threads {threads}")
report("concurrent stream work is capped", upstream_open[0] <= 64 and threads < 300,
       f"{upstream_open[0]} upstream fetches, {threads} threads")


# Listening and accepted sockets of the agent are close-on-exec (O_CLOEXEC is 0o2000000 in fdinfo's flags).
def agent_socket_inodes():
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":0FA0"):
                    inodes.add(fields[9])
    return inodes


inodes = agent_socket_inodes()
flags = []
for fd in os.listdir(f"/proc/{agent_pid}/fd"):
    try:
        link = os.readlink(f"/proc/{agent_pid}/fd/{fd}")
    except OSError:
        continue
    if link.startswith("socket:[") and link[8:-1] in inodes:
        with open(f"/proc/{agent_pid}/fdinfo/{fd}") as f:
            flags.append(int(f.read().split("flags:")[1].split()[0], 8))
report("agent sockets are close-on-exec", len(flags) > 600 and all(f & 0o2000000 for f in flags),
       f"{sum(1 for f in flags if f & 0o2000000)} of {len(flags)} sockets on port 4000")

for s in streams:
    s.close()
deadline = time.monotonic() + 30
while time.monotonic() < deadline and upstream_open[0] > 0:
    time.sleep(0.05)
report("closed streams end their upstream fetches", upstream_open[0] == 0, f"{upstream_open[0]} still open")

stall_watch.join(100)
after = stall_result.get("after", 999)
report("a body that stalls", stall_result.get("data") == b"" and after < 75,
       f"closed without an answer after {after:.1f} s")
report("/ping after everything", body_of(request("GET", "/ping")) == b'{"status":"ok"}', "answered")
sys.exit(failures)
