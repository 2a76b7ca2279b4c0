#!/usr/bin/python3
"""The end-to-end scripts' file server: one folder on one address, single byte ranges as stream hosts answer them,
request paths percent-decoded to file names. Writes its port to a file once it listens.

Usage: range_server.py ROOT ADDRESS PORT_FILE [--pause SECONDS] [--tls CERT KEY]
  --pause  sleep this long after every 32 KiB of a body (a slow host: a download lasts long enough to be cut)
  --tls    serve HTTPS with this certificate and key"""
import argparse
import http.server
import os
import re
import ssl
import time
import urllib.parse

p = argparse.ArgumentParser()
p.add_argument("root")
p.add_argument("address")
p.add_argument("port_file")
p.add_argument("--pause", type=float, default=0.0)
p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
a = p.parse_args()

TYPES = {".html": "text/html", ".mpd": "application/dash+xml", ".m3u8": "application/vnd.apple.mpegurl"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.serve(False)

    def do_GET(self):
        self.serve(True)

    def serve(self, with_body):
        name = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.join(a.root, name)
        if "/" in name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "video/mp4"))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not with_body:
            return
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(32768, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
                if a.pause:
                    time.sleep(a.pause)


server = http.server.ThreadingHTTPServer((a.address, 0), Handler)
server.daemon_threads = True
if a.tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*a.tls)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(a.port_file + ".tmp", a.port_file)
server.serve_forever()
