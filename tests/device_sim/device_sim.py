#!/usr/bin/python3
"""Stand-in for the storage devices on the setup wizard's network.

Plays the device side of the wizard's UDP protocol: answers the discovery probe, the login
(information) request, the four configuration sections and the initialise/upgrade requests,
with fault knobs per device and per exchange. Every request is checked (length, MAC, key
bytes, trailer, attribute order and widths); what is wrong is recorded as a violation so
end-to-end tests fail on a malformed request.

Control interface (meant for tests):
  --config FILE   JSON configuration (format below). Re-read whenever the file changes, so a
                  test can switch knobs between steps (write a new file and rename it over).
                  Runtime state (a changed password or address) survives a reload.
  --log FILE      JSON lines, one per event: {"event": "request", ...} for every datagram
                  received and {"event": "reply", ...} for every datagram sent.
  --ready FILE    written ("ready") once the sockets are bound.
  --port N        request port (11000); replies go to the requester's address, port N+1.
  --triggers DIR  folder of trigger files (default: the config file's folder). A test creates a
                  file there to release a held reply or to have a reply repeated at a moment of
                  its choosing ("hold_until", "repeat_on" below); each trigger acts once.

Configuration:
{
  "devices": [{
    "name": "NAS1",                    # host name reported
    "mac": "02-1B-2C-3D-4E-5F",
    "model": "QD-27", "firmware": "1.0.3",
    "ip": null,                        # address reported; null: the address replies leave from
    "reply_from": null,                # source address of replies (must be on this host)
    "gateway": "10.0.0.1", "netmask": "255.255.255.0", "broadcast": "10.0.0.255",
                                       # gateway null: no gateway attribute in the discovery reply
    "dns": ["10.0.0.1"], "lan_port": "eth0", "dhcp": false,
                                       # dns as a list: joined by CR LF; as a string: sent as it is
                                       # (e.g. "10.0.0.1\r\n", a list that ends with a line ending)
    "user": "admin", "password": "secret",
    "disks": [{"n": 1, "size_kb": 976760000, "model": "HD1", "version": "V1", "status": "OK"}],
    "raid_type": "J", "raid_size_kb": 976760000, "raid_status": "Healthy",
    "ftp": 1, "http_port": 80, "https_port": 443, "https_only": false,
    "initialised": true,
    "refuse_sections": [],             # sections answered with result 0
    "silent_sections": [],             # sections neither answered nor applied
    "conf_without_address": false,     # configuration replies without the device's address (0x0201)
    "address_on": null,                # an interface of the device's side: a fixed address that
                                       # the network section gives the device is added to it (the
                                       # device then answers there too), and removed when the
                                       # simulator ends
    "answer_at": {},                   # section -> [EVENT, MS]: its answer goes MS ms after EVENT:
                                       # "request" (its own), "request S" (the device has had
                                       # the request of section S) or "reply S" (it has sent its
                                       # answer to section S); e.g. {"RAID": ["request SECURITY",
                                       # 1000]}. Timed from the requests the device receives, so
                                       # a test needs no guess at the wizard's own timing.
    "reboot_ms": 300, "init_back_status": 1,  # after upgrade phase 0: the report once back
    "reboot_status": 0,                # init status of the first answer to upgrade phase 0; any
                                       # other than 0 (2: already waiting in initialisation mode)
                                       # is the whole answer: no reboot, no report once back
    "refuse_phases": [],               # upgrade phases answered with result 0 (refused)
    "silent_after": null,              # note of a reply after which the device answers nothing
                                       # more, discovery included (gone, or never back)
    "format_ms": 300, "format_status": 0,
    "install": "done",                 # done | failed | started | silent (no reply at all)
    "install_status": 7,               # the install status that reports "failed"
    "install_ms": 300,
    "hold_until": {},                  # note of a reply -> trigger: the reply waits for the trigger
                                       # (notes: rebooting, back, format, install started, ...;
                                       # a configuration reply's note is its section: IP, SERVER,
                                       # RAID, SECURITY;
                                       # "discover to ADDRESS" for the answer to a probe from there)
    "no_status": [],                   # notes of initialise/upgrade replies sent without their
                                       # status attribute (result and login flag only)
    "faults": {"discover": {"silent": false, "delay_ms": 0, "duplicate": false,
                            "bad_trailer": false, "wrong_addressee": false,
                            "repeat_after_ms": 0,  # > 0: the same reply once more, this much later
                            "repeat_on": null,     # trigger: the last reply of this kind once more
                            "junk": 0,             # with that repeat, this many forged replies of
                                                   # the kind (right code, addressee and trailer,
                                                   # random payload)
                            "reply_from": null,    # another address of this host to answer from
                            "pad_to": 0,           # > 0: the reply grows to this many bytes by an
                                                   # attribute the wizard does not know, at its
                                                   # end (at most 65507, the largest datagram)
                            "unanswered": 0},      # the first this many requests of the kind get
                                                   # no answer (the device busy or briefly away);
                                                   # the later ones are answered
               "info": {}, "conf": {}, "upgrade": {}}
  }]
}
"""
import argparse
import hashlib
import heapq
import json
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import time

KIND_BY_CMD = {0x0101: "discover", 0x0102: "info", 0x0302: "conf", 0x0105: "upgrade"}
REPLY_CODE = {"discover": 0x0201, "info": 0x0202, "conf": 0x0402, "upgrade": 0x0205}
SECTIONS = {1: "IP", 2: "SERVER", 3: "RAID", 4: "SECURITY"}


def trailer(payload):
    return hashlib.md5(payload).digest()[14:16]


def rotate_r(b, n):
    n &= 7
    return ((b >> n) | (b << (8 - n))) & 0xFF if n else b


def rotate_l(b, n):
    n &= 7
    return ((b << n) | (b >> (8 - n))) & 0xFF if n else b


def scramble(data, key):
    return bytes(rotate_r(b, key[i % 8]) for i, b in enumerate(data))


def unscramble(data, key):
    return bytes(rotate_l(b, key[i % 8]) for i, b in enumerate(data))


def attr(aid, value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    return struct.pack("<HI", aid, len(value)) + value


def ip_bytes(text):
    return socket.inet_aton(text)


def mac_bytes(text):
    return bytes(int(p, 16) for p in text.split("-"))


def parse_attrs(payload):
    """Returns (list of (id, value)), bytes left over that do not form an attribute."""
    out, off = [], 0
    while len(payload) - off >= 6:
        aid, alen = struct.unpack_from("<HI", payload, off)
        if alen > len(payload) - off - 6:
            break
        out.append((aid, payload[off + 6:off + 6 + alen]))
        off += 6 + alen
    return out, len(payload) - off


class Device:
    def __init__(self, cfg):
        self.state = {}  # what the wizard changed: password, ip, dhcp, hostname, ftp, raid
        self.cfg = cfg

    def get(self, key, default=None):
        if key in self.state:
            return self.state[key]
        return self.cfg.get(key, default)

    def fault(self, kind, name, default=False):
        return self.cfg.get("faults", {}).get(kind, {}).get(name, default)


class Simulator:
    def __init__(self, args):
        self.args = args
        self.config_mtime = None
        self.devices = {}
        self.order = []
        self.timers = []  # heap of (due, seq, callable)
        self.seq = 0
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.triggers = args.triggers or os.path.dirname(os.path.abspath(args.config))
        self.fired = set()   # triggers already acted on
        self.held = []       # (trigger, send) of replies waiting for their trigger
        self.answers = None  # while a request is handled: its replies, sent once it is logged
        self.last = {}       # (MAC, kind) -> (packet, requester, note) of the last reply sent
        self.left_unanswered = {}  # (MAC, kind) -> requests of the kind not answered so far
        self.happened = set()  # (MAC, "request S" / "reply S") of the configuration exchange
        self.awaiting = []     # (MAC, event, ms, send) of answers waiting for an event
        self.rng = random.Random(20)
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.rx.bind(("0.0.0.0", args.port))
        self.tx = {}
        self.added = []      # (address/prefix, interface) given to the device's side
        self.reload(force=True)

    # ---- configuration --------------------------------------------------------------
    def reload(self, force=False):
        try:
            mtime = os.stat(self.args.config).st_mtime_ns
        except OSError:
            return
        if not force and mtime == self.config_mtime:
            return
        try:
            with open(self.args.config) as f:
                cfg = json.load(f)
        except (OSError, ValueError) as e:
            self.emit({"event": "config_error", "error": str(e)})
            return
        self.config_mtime = mtime
        old = self.devices
        self.devices, self.order = {}, []
        for dcfg in cfg.get("devices", []):
            dev = Device(dcfg)
            prev = old.get(dcfg["mac"].upper())
            if prev is not None:
                dev.state = prev.state
            self.devices[dcfg["mac"].upper()] = dev
            self.order.append(dev)

    def sender_socket(self, dev, kind=None):
        src = (dev.fault(kind, "reply_from", None) if kind else None) or dev.cfg.get("reply_from") or ""
        if src not in self.tx:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            if src:
                s.bind((src, 0))
            self.tx[src] = s
        return self.tx[src]

    def reported_ip(self, dev, requester):
        ip = dev.get("ip")
        if ip:
            return ip
        src = dev.cfg.get("reply_from")
        if src:
            return src
        # The address this host uses towards the requester.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.connect((requester, 9))
            return probe.getsockname()[0]
        finally:
            probe.close()

    # ---- events -----------------------------------------------------------------------
    def emit(self, record):
        record["t"] = round(time.time(), 3)
        if self.log:
            self.log.write(json.dumps(record) + "\n")

    def later(self, ms, fn):
        self.seq += 1
        heapq.heappush(self.timers, (time.monotonic() + ms / 1000.0, self.seq, fn))

    def send_reply(self, dev, kind, requester, payload, scrambled_key=None, note=None):
        """Frames and sends one reply, honouring the device's faults for this exchange."""
        if dev.fault(kind, "silent") or dev.state.get("gone"):
            self.emit({"event": "suppressed", "device": dev.cfg["name"], "kind": kind, "note": note})
            return
        pad = int(dev.fault(kind, "pad_to", 0) or 0) - 22 - len(payload)
        if pad >= 6:
            payload += attr(0x7F7F, bytes(pad - 6))
        body = scramble(payload, scrambled_key) if scrambled_key is not None else payload
        octets = list(socket.inet_aton(requester))
        if dev.fault(kind, "wrong_addressee"):
            octets[3] = (octets[3] + 1) & 0xFF
        tr = trailer(body)
        if dev.fault(kind, "bad_trailer"):
            tr = bytes([tr[0] ^ 0xFF, tr[1]])
        packet = struct.pack("<H", REPLY_CODE[kind]) + bytes(octets) + bytes(10) + \
            struct.pack("<I", len(body)) + body + tr
        copies = 2 if dev.fault(kind, "duplicate") else 1
        delay = int(dev.fault(kind, "delay_ms", 0) or 0)

        def go():
            hold = (dev.get("hold_until") or {}).get(note)
            if hold and hold not in self.fired:
                self.held.append((hold, go))
                self.emit({"event": "held", "device": dev.cfg["name"], "kind": kind, "note": note,
                           "until": hold})
                return
            sock = self.sender_socket(dev, kind)
            self.emit({"event": "reply", "device": dev.cfg["name"], "kind": kind, "to": requester,
                       "copies": copies, "note": note, "length": len(packet)})
            for _ in range(copies):
                sock.sendto(packet, (requester, self.args.port + 1))
            self.last[(dev.cfg["mac"].upper(), kind)] = (packet, requester, note)
            if kind == "conf":
                self.happen(dev, "reply %s" % note)
            if note is not None and note == dev.get("silent_after"):
                dev.state["gone"] = True
        if delay > 0:
            self.later(delay, go)
        elif self.answers is not None:
            self.answers.append(go)
        else:
            go()
        repeat = int(dev.fault(kind, "repeat_after_ms", 0) or 0)
        if repeat > 0:
            def again():
                self.sender_socket(dev, kind).sendto(packet, (requester, self.args.port + 1))
                self.emit({"event": "reply", "device": dev.cfg["name"], "kind": kind, "to": requester,
                           "copies": 1, "note": (note or "") + " (repeated)", "length": len(packet)})
            self.later(delay + repeat, again)

    # ---- answers timed from the configuration exchange ---------------------------------
    def happen(self, dev, event):
        mac = dev.cfg["mac"].upper()
        self.happened.add((mac, event))
        ready = [w for w in self.awaiting if w[0] == mac and w[1] == event]
        self.awaiting = [w for w in self.awaiting if not (w[0] == mac and w[1] == event)]
        for _, _, ms, send in ready:
            self.later(ms, send)

    def answer_when(self, dev, section, send):
        """Sends a section's answer at the moment its "answer_at" names (at once by default)."""
        when = (dev.get("answer_at") or {}).get(section)
        if not when:
            send()
            return
        event, ms = when[0], int(when[1])
        if event == "request":
            self.later(ms, send)
            return
        mac = dev.cfg["mac"].upper()
        self.emit({"event": "timed", "device": dev.cfg["name"], "section": section, "after": event, "ms": ms})
        if (mac, event) in self.happened:
            self.later(ms, send)
        else:
            self.awaiting.append((mac, event, ms, send))

    # ---- triggers -----------------------------------------------------------------------
    def watched_triggers(self):
        names = set(t for t, _ in self.held)
        for dev in self.order:
            for kind in REPLY_CODE:
                name = dev.fault(kind, "repeat_on", None)
                if name:
                    names.add(name)
        return names - self.fired

    def check_triggers(self):
        for name in self.watched_triggers():
            if not os.path.exists(os.path.join(self.triggers, name)):
                continue
            self.fired.add(name)
            self.emit({"event": "trigger", "name": name})
            for dev in self.order:
                for kind in REPLY_CODE:
                    if dev.fault(kind, "repeat_on", None) == name:
                        self.repeat_last(dev, kind)
            held, self.held = self.held, [(t, fn) for t, fn in self.held if t != name]
            for t, fn in held:
                if t == name:
                    fn()

    def repeat_last(self, dev, kind):
        last = self.last.get((dev.cfg["mac"].upper(), kind))
        if last is None:
            return
        packet, requester, note = last
        sock = self.sender_socket(dev, kind)
        sock.sendto(packet, (requester, self.args.port + 1))
        self.emit({"event": "reply", "device": dev.cfg["name"], "kind": kind, "to": requester,
                   "copies": 1, "note": (note or "") + " (repeated)", "length": len(packet)})
        junk = int(dev.fault(kind, "junk", 0) or 0)
        for _ in range(junk):
            body = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 64)))
            forged = packet[:16] + struct.pack("<I", len(body)) + body + trailer(body)
            sock.sendto(forged, (requester, self.args.port + 1))
        if junk:
            self.emit({"event": "reply", "device": dev.cfg["name"], "kind": kind, "to": requester,
                       "copies": junk, "note": "junk"})

    def handle(self, data, addr):
        # A request's line is in the log before its answer leaves, so that whoever has the answer
        # finds the line.
        self.answers = []
        try:
            self.handle_request(data, addr)
        finally:
            answers, self.answers = self.answers, None
            for go in answers:
                go()

    def handle_request(self, data, addr):
        self.reload()
        requester = addr[0]
        rec = {"event": "request", "from": requester, "length": len(data), "violations": []}
        v = rec["violations"]
        if len(data) < 22:
            v.append("shorter than 22 bytes")
            self.emit(rec)
            return
        cmd = struct.unpack_from("<H", data, 0)[0]
        kind = KIND_BY_CMD.get(cmd)
        rec["kind"] = kind or ("unknown 0x%04X" % cmd)
        mac, key = data[2:8], data[8:16]
        plen = struct.unpack_from("<I", data, 16)[0]
        rec["payload_len"] = plen
        if plen != len(data) - 22:
            v.append("payload_len %d but datagram holds %d payload bytes" % (plen, len(data) - 22))
            self.emit(rec)
            return
        payload, tr = data[20:20 + plen], data[20 + plen:]
        if kind is None:
            v.append("unknown command bytes %02X %02X" % (data[0], data[1]))
            self.emit(rec)
            return
        if kind == "discover":
            if data != b"\x01\x01" + bytes(20):
                v.append("discovery probe is not 01 01 and twenty zero bytes")
            self.emit(rec)
            for dev in self.order:
                if not self.unanswered(dev, "discover"):
                    self.answer_discover(dev, requester)
            return

        mac_text = "-".join("%02X" % b for b in mac)
        rec["mac"] = mac_text
        rec["key"] = list(key)
        if any(b > 7 for b in key):
            v.append("key byte outside 0..7: %s" % list(key))
        if tr != trailer(payload):
            v.append("trailer does not match the MD5 digest of the payload")
        dev = self.devices.get(mac_text)
        if dev is None:
            v.append("no device with MAC %s" % mac_text)
            self.emit(rec)
            return
        rec["device"] = dev.cfg["name"]
        plain = unscramble(payload, key)
        attrs, left = parse_attrs(plain)
        if left:
            v.append("%d payload bytes after the last attribute" % left)
        rec["attrs"] = [["0x%04X" % a, val.hex()] for a, val in attrs]
        ids = [a for a, _ in attrs]
        values = {}
        for a, val in attrs:
            values.setdefault(a, val)
        getattr(self, "check_" + kind)(ids, attrs, v, rec)
        if not v and self.unanswered(dev, kind):
            rec["verdict"] = "unanswered"
        elif not v:  # a malformed request gets no answer, like a device that cannot parse it
            getattr(self, "answer_" + kind)(dev, requester, values, key, rec)
        self.emit(rec)

    def unanswered(self, dev, kind):
        """True while the device leaves the first requests of this kind unanswered."""
        slot = (dev.cfg["mac"].upper(), kind)
        done = self.left_unanswered.get(slot, 0)
        if done >= int(dev.fault(kind, "unanswered", 0) or 0):
            return False
        self.left_unanswered[slot] = done + 1
        return True

    # ---- request checks ---------------------------------------------------------------
    @staticmethod
    def expect_order(ids, expected, v):
        if ids != expected:
            v.append("attribute order %s, expected %s" % (["0x%04X" % i for i in ids],
                                                          ["0x%04X" % i for i in expected]))

    @staticmethod
    def expect_len(attrs, aid, n, v):
        for a, val in attrs:
            if a == aid and len(val) != n:
                v.append("attribute 0x%04X has %d bytes, expected %d" % (aid, len(val), n))

    def check_info(self, ids, attrs, v, rec):
        self.expect_order(ids, [0x0003, 0x0103], v)

    def check_upgrade(self, ids, attrs, v, rec):
        self.expect_order(ids, [0x0003, 0x0103, 0x000B], v)
        self.expect_len(attrs, 0x000B, 1, v)
        phase = dict(attrs).get(0x000B, b"\xff")[:1]
        rec["phase"] = phase[0] if phase else None
        if rec["phase"] not in (0, 1, 2, 3):
            v.append("upgrade phase %s outside 0..3" % rec["phase"])

    def check_conf(self, ids, attrs, v, rec):
        if ids[:2] != [0x0003, 0x0103]:
            v.append("configuration request does not start with the credentials")
            return
        if len(ids) < 3 or ids[2] != 0x0000:
            v.append("configuration request without a section selector")
            return
        self.expect_len(attrs, 0x0000, 1, v)
        sel = attrs[2][1][0] if attrs[2][1] else 0
        section = SECTIONS.get(sel)
        rec["section"] = section
        rest = ids[3:]
        if section == "IP":
            mode = dict(attrs).get(0x0001, b"")
            self.expect_len(attrs, 0x0001, 1, v)
            if mode == b"\x01":
                self.expect_order(rest, [0x0102, 0x0001], v)
            else:
                self.expect_order(rest, [0x0102, 0x0001, 0x0201, 0x0301, 0x0401, 0x0601], v)
                for a in (0x0201, 0x0301, 0x0401):
                    self.expect_len(attrs, a, 4, v)
                dns = dict(attrs).get(0x0601, b"")
                if b"\n" in dns.replace(b"\r\n", b"") or b"\r" in dns.replace(b"\r\n", b""):
                    v.append("DNS servers not separated by CR LF")
        elif section == "SERVER":
            self.expect_order(rest, [0x0006], v)
            self.expect_len(attrs, 0x0006, 1, v)
        elif section == "RAID":
            self.expect_order(rest, [0x0005], v)
            self.expect_len(attrs, 0x0005, 1, v)
            mode = dict(attrs).get(0x0005, b"")
            if mode not in (b"J", b"0", b"1", b"5", b"N"):
                v.append("RAID mode %r is not one of J 0 1 5 N" % mode)
        elif section == "SECURITY":
            self.expect_order(rest, [0x0203, 0x0303], v)
            if dict(attrs).get(0x0203) != b"admin":
                v.append("password change not for the account admin")
        else:
            v.append("unknown section selector %d" % sel)

    # ---- answers ------------------------------------------------------------------------
    def answer_discover(self, dev, requester):
        ip = self.reported_ip(dev, requester)
        dhcp = dev.get("dhcp", False)
        p = attr(0x0102, dev.get("hostname", dev.cfg["name"]))
        p += attr(0x0201, ip_bytes(ip))
        p += attr(0x0101, mac_bytes(dev.cfg["mac"]))
        gateway = dev.get("gateway", "0.0.0.0")
        if gateway is not None:
            p += attr(0x0301, ip_bytes(gateway))
        p += attr(0x0401, ip_bytes(dev.get("netmask", "255.255.255.0")))
        p += attr(0x0501, ip_bytes(dev.get("broadcast", "0.0.0.0")))
        dns = dev.get("dns", [])
        p += attr(0x0601, dns if isinstance(dns, str) else "\r\n".join(dns))
        p += attr(0x0801, dev.get("lan_port", "eth0"))
        p += attr(0x0002, dev.get("model", ""))
        p += attr(0x0202, dev.get("firmware", ""))
        p += attr(0x0001, bytes([1 if dhcp else 0]))
        p += attr(0x0901, b"\x00\x01")  # an id the wizard does not know
        # Noted by requester, so that a test can hold the answer to one of the computer's addresses.
        self.send_reply(dev, "discover", requester, p, note="discover to " + requester)

    def credentials_ok(self, dev, values):
        return (values.get(0x0003, b"").decode("utf-8", "replace") == dev.get("user", "admin") and
                values.get(0x0103, b"").decode("utf-8", "replace") == dev.get("password", ""))

    def answer_info(self, dev, requester, values, key, rec):
        ok = self.credentials_ok(dev, values)
        rec["verdict"] = "accepted" if ok else "refused"
        p = attr(0x0100, "ok" if ok else "fail")
        p += attr(0x0203, bytes([1 if ok else 0]))
        for d in dev.get("disks", []):
            p += attr(0x0004, bytes([d["n"] & 0xFF]))
            p += attr(0x0104, struct.pack("<i", d.get("size_kb", 0)))
            p += attr(0x0204, d.get("model", ""))
            p += attr(0x0304, d.get("version", ""))
            p += attr(0x0404, d.get("status", ""))
        p += attr(0x0005, dev.get("raid_type", "N"))
        p += attr(0x0105, struct.pack("<i", dev.get("raid_size_kb", 0)))
        p += attr(0x0205, dev.get("raid_status", ""))
        p += attr(0x0006, str(dev.get("ftp", 1)))
        p += attr(0x0007, "0")
        p += attr(0x0D01, str(dev.get("http_port", 80)))
        p += attr(0x0F01, str(dev.get("https_port", 443)))
        p += attr(0x0E01, bytes([0 if dev.get("https_only", False) else 1]))
        p += attr(0x010B, b"1" if dev.get("initialised", True) else b"0")
        self.send_reply(dev, "info", requester, p, key)

    # ---- addresses the device takes ----------------------------------------------------------
    def take_address(self, dev, address, netmask):
        """The device answers at a new address: it is added to the configured interface."""
        iface = dev.cfg.get("address_on")
        if not iface:
            return
        prefix = bin(struct.unpack("!I", netmask)[0]).count("1") if len(netmask) == 4 else 24
        cidr = "%s/%d" % (address, prefix)
        result = subprocess.run(["ip", "addr", "add", cidr, "dev", iface], capture_output=True, text=True)
        self.emit({"event": "address", "device": dev.cfg["name"], "added": cidr, "on": iface,
                   "error": result.stderr.strip() if result.returncode else None})
        if result.returncode == 0:
            self.added.append((cidr, iface))

    def release_addresses(self):
        for cidr, iface in self.added:
            subprocess.run(["ip", "addr", "del", cidr, "dev", iface], capture_output=True)
        self.added = []

    def answer_conf(self, dev, requester, values, key, rec):
        ok = self.credentials_ok(dev, values)
        section = rec["section"]
        if section in dev.get("silent_sections", []):
            rec["verdict"] = "unanswered"
            self.emit({"event": "suppressed", "device": dev.cfg["name"], "kind": "conf", "note": section})
            self.happen(dev, "request %s" % section)
            return
        applied = ok and section not in dev.get("refuse_sections", [])
        rec["verdict"] = "applied" if applied else ("refused" if ok else "bad credentials")
        new_ip = None
        if applied and section == "IP":
            dev.state["hostname"] = values.get(0x0102, b"").decode("utf-8", "replace")
            if values.get(0x0001) == b"\x01":
                dev.state["dhcp"] = True
            else:
                dev.state["dhcp"] = False
                new_ip = socket.inet_ntoa(values[0x0201])
        reported = self.reported_ip(dev, requester)
        p = attr(0x0100, bytes([1 if applied else 0]))
        p += attr(0x0203, bytes([1 if ok else 0]))
        p += attr(0x0A01, b"\x00")  # ids the wizard skips
        if not dev.get("conf_without_address", False):
            p += attr(0x0201, ip_bytes(new_ip or reported))
        # Answer first, then apply: the device is still reachable where it was asked.
        self.answer_when(dev, section, lambda: self.send_reply(dev, "conf", requester, p, key, section))
        self.happen(dev, "request %s" % section)
        if applied:
            if new_ip:
                dev.state["ip"] = new_ip
                if new_ip != reported:
                    self.take_address(dev, new_ip, values.get(0x0401, b""))
            if section == "SERVER":
                dev.state["ftp"] = values[0x0006][0]
            elif section == "RAID":
                dev.state["raid_type"] = values[0x0005].decode()
            elif section == "SECURITY":
                dev.state["password"] = values.get(0x0303, b"").decode("utf-8", "replace")

    def answer_upgrade(self, dev, requester, values, key, rec):
        ok = self.credentials_ok(dev, values)
        phase = rec["phase"]
        rec["verdict"] = "accepted" if ok else "refused"
        head = attr(0x0203, bytes([1 if ok else 0]))
        if not ok:
            self.send_reply(dev, "upgrade", requester, attr(0x0100, b"\x00") + head, key)
            return
        ok_head = attr(0x0100, b"\x01") + head
        if phase in dev.get("refuse_phases", []):
            rec["verdict"] = "refused"
            self.send_reply(dev, "upgrade", requester, attr(0x0100, b"\x00") + head, key, "refused")
            return

        def report(aid, status, note):
            body = b"" if note in dev.get("no_status", []) else attr(aid, bytes([status]))
            self.send_reply(dev, "upgrade", requester, ok_head + body, key, note)
        if phase == 0 and dev.get("reboot_status", 0):
            report(0x020B, dev.get("reboot_status") & 0xFF, "init status")
        elif phase == 0:
            report(0x020B, 0, "rebooting")
            status = dev.get("init_back_status", 1) & 0xFF

            def back():
                dev.state["initialised"] = False
                report(0x020B, status, "back")
            self.later(int(dev.get("reboot_ms", 300)), back)
        elif phase == 1:
            status = dev.get("format_status", 0) & 0xFF

            def formatted():
                if status == 0:
                    dev.state["initialised"] = True
                report(0x030B, status, "format")
            self.later(int(dev.get("format_ms", 300)), formatted)
        elif phase == 2:
            mode = dev.get("install", "done")
            if mode == "silent":
                return
            report(0x050B, 0, "install started")
            if mode in ("done", "failed"):
                status = 1 if mode == "done" else dev.get("install_status", 7) & 0xFF
                self.later(int(dev.get("install_ms", 300)), lambda: report(0x050B, status, "install " + mode))
        # phase 3 is an acknowledgement: no answer

    # ---- main loop ------------------------------------------------------------------------
    def run(self):
        if self.args.ready:
            with open(self.args.ready + ".tmp", "w") as f:
                f.write("ready\n")
            os.replace(self.args.ready + ".tmp", self.args.ready)
        while True:
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, fn = heapq.heappop(self.timers)
                fn()
            timeout = max(0.0, self.timers[0][0] - now) if self.timers else 0.5
            if self.watched_triggers():
                timeout = min(timeout, 0.02)
            ready, _, _ = select.select([self.rx], [], [], timeout)
            self.check_triggers()
            if ready:
                data, addr = self.rx.recvfrom(65535)
                self.handle(data, addr)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", required=True)
    ap.add_argument("--log")
    ap.add_argument("--ready")
    ap.add_argument("--port", type=int, default=11000)
    ap.add_argument("--triggers")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sim = Simulator(args)
    try:
        sim.run()
    except KeyboardInterrupt:
        pass
    finally:
        sim.release_addresses()


if __name__ == "__main__":
    main()
