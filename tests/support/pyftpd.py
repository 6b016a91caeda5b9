#!/usr/bin/python3
"""A small FTP server for tests (pyftpdlib), with one virtual user.

Usage: pyftpd.py --root DIR --port N --user U --password P [--bind ADDR]
Prints "READY <port>" on stdout once it listens.
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--bind", default="127.0.0.1")
    args = ap.parse_args()

    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = auth
    handler.permit_foreign_addresses = False
    # Active mode to a port below 1024 is refused by default; our ports are above it.
    server = FTPServer((args.bind, args.port), handler)
    port = server.socket.getsockname()[1]
    print("READY %d" % port, flush=True)
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    sys.exit(main())
