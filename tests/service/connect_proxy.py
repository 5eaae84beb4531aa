#!/usr/bin/env python3
"""A recording HTTP proxy for tunnels (CONNECT, RFC 9110 section 9.3.6), as a company proxy is.

Started by a test inside the service world. It listens on 127.0.0.1 on a free
port, which it writes to the ready file once it accepts connections. For each
"CONNECT host:port HTTP/1.1" it resolves the host as the world does
(/etc/hosts), connects, answers "200 Connection established" and then relays
bytes both ways until each side has closed its half; a host it cannot reach
gets "502 Bad Gateway", a request that is not a CONNECT "405 Method Not
Allowed" (this proxy only tunnels). The TLS inside a tunnel is the client's
and the server's: the proxy never sees into it. Each request is one JSON line
in the log: {"method", "target", "status"}, written when the answer is sent.

Usage: connect_proxy.py --log FILE --ready FILE
"""
import argparse
import json
import os
import socket
import socketserver
import threading

MAX_HEAD = 64 * 1024


class Handler(socketserver.BaseRequestHandler):
    log_file = None
    log_lock = threading.Lock()

    def record(self, method, target, status):
        with self.log_lock:
            self.log_file.write(json.dumps({"method": method, "target": target, "status": status}) + "\n")
            self.log_file.flush()

    def answer(self, status, reason):
        self.request.sendall(f"HTTP/1.1 {status} {reason}\r\nContent-Length: 0\r\n\r\n".encode())

    def read_head(self):
        """The request line and header fields, up to the empty line; what came after it."""
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk or len(data) > MAX_HEAD:
                return None, b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode("latin-1"), rest

    def handle(self):
        head, early = self.read_head()
        if head is None:
            return
        parts = head.split("\r\n", 1)[0].split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
            self.record("", "", 400)
            self.answer(400, "Bad Request")
            return
        method, target = parts[0], parts[1]
        if method != "CONNECT":
            self.record(method, target, 405)
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\n\r\n")
            return
        host, colon, port = target.rpartition(":")
        host = host.strip("[]")
        if not colon or not host or not port.isdigit():
            self.record(method, target, 400)
            self.answer(400, "Bad Request")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.record(method, target, 502)
            self.answer(502, "Bad Gateway")
            return
        upstream.settimeout(None)
        self.record(method, target, 200)
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if early:
            upstream.sendall(early)  # a client that did not wait for the answer
        relay = threading.Thread(target=pipe, args=(upstream, self.request), daemon=True)
        relay.start()
        pipe(self.request, upstream)
        relay.join()
        upstream.close()


def pipe(source, sink):
    """Copies until `source` ends its half, then ends the same half towards `sink`."""
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            sink.sendall(chunk)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    Handler.log_file = open(args.log, "a", encoding="utf-8")
    server = Server(("127.0.0.1", 0), Handler)
    with open(args.ready + ".tmp", "w", encoding="utf-8") as ready:
        ready.write(f"{server.server_address[1]}\n")
    os.replace(args.ready + ".tmp", args.ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
