#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 (a free port, printed as "port N"),
each .bin file as an attachment, as the service sends its downloads.

Usage: file_server.py FOLDER
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        if self.path.endswith(".bin"):
            name = self.path.rsplit("/", 1)[-1]
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        super().end_headers()

    def log_message(self, *args):
        pass


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
