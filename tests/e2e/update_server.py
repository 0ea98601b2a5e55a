#!/usr/bin/env python3
"""A download server for the self-update end-to-end test: HTTPS on loopback only.

    update_server.py --port P --cert CERT.pem --key KEY.pem --root DIR [--pieces N]
                     [--piece-delay SECONDS] [--ready FILE]

GET /latest.json answers DIR/latest.json when that file exists and 204 No Content when it
does not, read afresh on every request, so the test switches between "an update is offered"
and "nothing new" by writing or removing one file. Any other path is a file under DIR,
sent with its Content-Length in N pieces with a pause after each, so that the client
receives them as separate reads and reports progress more than once. Paths that leave DIR
are refused. Each request is logged on standard error. The server stops on SIGTERM or
SIGINT; --ready names a file written once the socket listens.
"""

import argparse
import http.server
import os
import signal
import ssl
import sys
import time
import urllib.parse


def make_handler(root, pieces, piece_delay):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "velmora-e2e-update-server"

        def log_message(self, fmt, *args):
            sys.stderr.write("update_server: %s\n" % (fmt % args))
            sys.stderr.flush()

        def send_bytes(self, status, body, content_type, split):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not split or pieces <= 1 or len(body) < pieces:
                self.wfile.write(body)
                self.wfile.flush()
                return
            size = -(-len(body) // pieces)  # ceiling division
            for start in range(0, len(body), size):
                self.wfile.write(body[start : start + size])
                self.wfile.flush()
                time.sleep(piece_delay)

        def do_GET(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            if path == "/latest.json":
                manifest = os.path.join(root, "latest.json")
                try:
                    with open(manifest, "rb") as f:
                        body = f.read()
                except FileNotFoundError:
                    self.send_response(204)
                    self.end_headers()
                    return
                self.send_bytes(200, body, "application/json", split=False)
                return
            target = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not target.startswith(root + os.sep) or not os.path.isfile(target):
                self.send_bytes(404, b"not found\n", "text/plain", split=False)
                return
            with open(target, "rb") as f:
                body = f.read()
            self.send_bytes(200, body, "application/octet-stream", split=True)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--pieces", type=int, default=8)
    parser.add_argument("--piece-delay", type=float, default=0.1)
    parser.add_argument("--ready")
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # Loopback only: the test's server must never be reachable from another machine.
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", args.port), make_handler(root, args.pieces, args.piece_delay)
    )
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("%d\n" % os.getpid())
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
