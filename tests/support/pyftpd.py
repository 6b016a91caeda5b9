#!/usr/bin/python3
"""A small FTP server for tests (pyftpdlib), with one virtual user.

Usage: pyftpd.py --root DIR --port N --user U --password P [--bind ADDR] [refusals]
Prints "READY <port>" on stdout once it listens.

Refusals, as servers make them:
  --perm PERMS          the user's pyftpdlib permissions (default "elradfmwMT"); without "w" every
                        STOR is refused with "550 Not enough privileges."
  --break-after N       a STOR breaks off once N bytes of the file have arrived ...
  --break-reply TEXT    ... the server closes the data connection and replies TEXT on the control
                        connection (as a server whose disk is full does: "452 ...")
  --drop-after N        a STOR breaks off once N bytes have arrived: the data and the control
                        connection are both closed without a word (the server went away)
  --breaks K            only the first K uploads break off (default: every one)
  --login-delay S       seconds before a refused login is answered (pyftpdlib's default: 3)
  --silent              no FTP at all: connections are taken and never answered (a hung server)
  --stor-reply LINE     every STOR is refused with this reply line instead of being served; given
                        more than once, the lines form one multi-line reply, sent as given
                        ("550-The share is read-only." then "550 Ask the administrator.")

Greetings, as servers make them:
  --banner TEXT         the greeting's text; pyftpdlib sends one longer than 75 characters as a
                        multi-line reply ("220-TEXT", then "220 ")
  --login-message TEXT  the text of the reply to a good password; likewise over two lines when
                        it is longer than 75 characters
"""
import argparse
import logging
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


class BreakingDTPHandler(DTPHandler):
    """Receives a file, and breaks the transfer off as the options say."""

    break_after = None
    break_reply = None
    drop_after = None
    breaks_left = None  # None: every upload

    def handle_read(self):
        DTPHandler.handle_read(self)
        if self._closed or not self.receive:
            return
        cls = BreakingDTPHandler
        if cls.breaks_left == 0:
            return
        if cls.drop_after is not None and self.tot_bytes_received >= cls.drop_after:
            self._count_break()
            self._resp = None
            cmd = self.cmd_channel
            self.close()
            cmd.close()
        elif cls.break_after is not None and self.tot_bytes_received >= cls.break_after:
            self._count_break()
            self._resp = (cls.break_reply, logging.warning)
            self.close()

    handle_read_event = handle_read

    @staticmethod
    def _count_break():
        if BreakingDTPHandler.breaks_left is not None:
            BreakingDTPHandler.breaks_left -= 1


class RefusingHandler(FTPHandler):
    """Refuses every STOR with the reply lines given."""

    stor_reply = None

    def ftp_STOR(self, file, mode="w"):
        if self.stor_reply:
            self.respond("\r\n".join(self.stor_reply), logfun=logging.warning)
            return None
        return FTPHandler.ftp_STOR(self, file, mode)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--perm", default="elradfmwMT")
    ap.add_argument("--break-after", type=int)
    ap.add_argument("--break-reply", default="452 Insufficient storage space.")
    ap.add_argument("--drop-after", type=int)
    ap.add_argument("--breaks", type=int)
    ap.add_argument("--login-delay", type=float)
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--stor-reply", action="append")
    ap.add_argument("--banner")
    ap.add_argument("--login-message", default="Login successful.")
    args = ap.parse_args()

    if args.silent:
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.bind, args.port))
        listener.listen(8)
        print("READY %d" % listener.getsockname()[1], flush=True)
        while True:
            time.sleep(3600)

    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm=args.perm, msg_login=args.login_message)
    handler = FTPHandler
    if args.stor_reply:
        RefusingHandler.stor_reply = args.stor_reply
        handler = RefusingHandler
    if args.banner is not None:
        handler.banner = args.banner
    handler.authorizer = auth
    handler.permit_foreign_addresses = False
    if args.login_delay is not None:
        handler.auth_failed_timeout = args.login_delay
    if args.break_after is not None or args.drop_after is not None:
        BreakingDTPHandler.break_after = args.break_after
        BreakingDTPHandler.break_reply = args.break_reply
        BreakingDTPHandler.drop_after = args.drop_after
        BreakingDTPHandler.breaks_left = args.breaks
        handler.dtp_handler = BreakingDTPHandler
    # Active mode to a port below 1024 is refused by default; our ports are above it.
    # Every command and reply goes to the log (the test's output names it when a test fails).
    logging.basicConfig(level=logging.DEBUG, format="[%(asctime)s] %(message)s")
    server = FTPServer((args.bind, args.port), handler)
    port = server.socket.getsockname()[1]
    print("READY %d" % port, flush=True)
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    sys.exit(main())
