#!/usr/bin/python3
"""Small HTTP server for tests.

Answers every GET with one configured reply and prints "LISTENING <port>" once it accepts
connections, so a test knows when (and, with --port 0, where) to connect.

  --bind ADDR        address to listen on (default 127.0.0.1)
  --port N           port, 0 for any free one (default 0)
  --status N         status code of the answer (default 200)
  --body TEXT        body of the answer (default "OK")
  --redirect URL     answer with --redirect-status and this Location instead
  --redirect-status  status used with --redirect (default 302)
  --delay SECONDS    wait this long before answering (default 0)
"""
import argparse
import http.server
import signal
import socketserver
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--status", type=int, default=200)
    p.add_argument("--body", default="OK")
    p.add_argument("--redirect", default="")
    p.add_argument("--redirect-status", type=int, default=302)
    p.add_argument("--delay", type=float, default=0.0)
    a = p.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if a.delay > 0:
                time.sleep(a.delay)
            body = a.body.encode()
            status = a.redirect_status if a.redirect else a.status
            try:
                self.send_response(status)
                if a.redirect:
                    self.send_header("Location", a.redirect)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client gave up waiting

        def log_message(self, fmt, *args):
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server((a.bind, a.port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("LISTENING %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
