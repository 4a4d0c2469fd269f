#!/usr/bin/env python3
"""Simulated update server for the tests and the demo.

Answers the update protocol in UDP datagrams (port 19000 of the first update
host) and through the update web service (port 80 of both update hosts,
"/virtualPos/rest/updateAPP/"), offers the updates found in a catalogue
folder, takes result reports and file uploads, and fails on demand. A small
HTTP control endpoint changes faults and reads the state while it runs. See
README.md.

Only the Python standard library is used; the frame and payload codec below
is written from the wire layout, independently of the program's classes.
"""

import argparse
import copy
import json
import os
import re
import select
import socket
import sys
import threading
import time
import traceback
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simpeer"))
import simpeer  # noqa: E402  (shared with the other simulated peers)

PROTOCOL_VERSION = 8
REQUEST_HEADER_LEN = 14
RESPONSE_HEADER_LEN = 16
CRC_LEN = 4

CHECKUPDATE = 1
GETUPDATE = 3
UPDATERESULT = 4
GETTOKEN = 5
CHECKUPLOADFILE = 16
SENDFILE = 17
UPLOADRESULT = 18

COMMAND_NAMES = {
    CHECKUPDATE: "CHECKUPDATE",
    GETUPDATE: "GETUPDATE",
    UPDATERESULT: "UPDATERESULT",
    GETTOKEN: "GETTOKEN",
    CHECKUPLOADFILE: "CHECKUPLOADFILE",
    SENDFILE: "SENDFILE",
    UPLOADRESULT: "UPLOADRESULT",
}
COMMAND_NUMBERS = {name: number for number, name in COMMAND_NAMES.items()}
# Request payload sizes: (exactly, at least); CHECKUPDATE is 7 + 7 per module key.
PAYLOAD_SIZES = {
    CHECKUPDATE: (None, 7),
    GETUPDATE: (17, None),
    UPDATERESULT: (25, None),
    GETTOKEN: (5, None),
    CHECKUPLOADFILE: (None, 17),
    SENDFILE: (None, 12),
    UPLOADRESULT: (8, None),
}

FLAG_FIRST = 0x01  # first fragment of a list
FLAG_MORE = 0x02   # more fragments follow

KEY_LEN = 7
ENTRY_LEN = 17
CHECKUPDATE_REPLY_HEAD = 9
GETUPDATE_REPLY_HEAD = 8
TOKEN_LEN = 11

# The largest reply that still fits one IPv4 datagram, and whose length fits
# the frame's 16-bit length field.
MAX_REPLY_FRAME = 65507

WS_PREFIX = "/virtualPos/rest/updateAPP/"
WS_HEX_RE = re.compile(r"^[0-9a-f]+$")
UPDATE_NAME_RE = re.compile(r"^([0-9A-Fa-f]{2})_([0-9A-Fa-f]{4})_([0-9A-Fa-f]{8})$")

TRANSPORTS = ("udp", "http")

DEFAULT_CODES = {
    "file_refused": 1,        # CHECKUPLOADFILE: this file is not wanted
    "kind_refused": 2,        # CHECKUPLOADFILE: no file of this kind is wanted
    "bad_offset": 3,          # GETUPDATE or SENDFILE offset past the end
    "unknown_update": 4,      # GETUPDATE of a key that the catalogue does not hold
    "upload_rejected": 5,     # UPLOADRESULT of a file that is short or whose signature differs
    "unknown_descriptor": 6,  # SENDFILE or UPLOADRESULT of a descriptor never granted or closed
}
DEFAULT_TOKEN = bytes(range(0xA0, 0xA0 + TOKEN_LEN))

# Which requests each fault kind can act on: None means any command.
FAULT_COMMANDS = {
    "refuse": None,
    "drop_request": None,
    "drop_reply": None,
    "code": None,
    "corrupt_crc": None,
    "corrupt_payload": None,
    "stale_seq": None,
    "wrong_terminal": None,
    "late": None,
    "split": None,
    "other_port": None,
    "silent_from": {GETUPDATE, SENDFILE},
    "no_data": {GETUPDATE},
    "wrong_offset": {GETUPDATE},
    "offset_unchanged": {SENDFILE},
    "skew": {CHECKUPDATE},
    "wrong_firma": {CHECKUPDATE},
    "list_restart": {CHECKUPDATE},
    "more_forever": {CHECKUPDATE},
    "http_status": None,
    "body": None,
    "close_mid_frame": None,
    "chunks": None,
}
UDP_ONLY = {"split", "other_port"}
HTTP_ONLY = {"http_status", "body", "close_mid_frame", "chunks"}
# Faults that change what the server remembers; a resend never takes them.
STATEFUL = {"list_restart", "more_forever"}

# Fault parameters that are integers, with their lowest and highest value
# (None: no bound). Each is checked when its fault is set, so that answering a
# request never meets a value it cannot use.
FAULT_INTEGERS = {
    "code": {"code": (1, 0xFFFF)},  # 0 would be a success reply without its fields
    "corrupt_payload": {"offset": (0, None), "xor": (0, 0xFF)},
    "stale_seq": {"value": (0, 0xFFFFFFFF)},
    "wrong_terminal": {"value": (0, 0xFFFFFFFF)},
    "wrong_offset": {"delta": (None, None)},
    "silent_from": {"offset": (0, 0xFFFFFFFF)},
    "skew": {"seconds": (None, None)},
    "wrong_firma": {"xor": (0, 0xFFFFFFFF)},
    "split": {"at": (1, None)},
    "http_status": {"status": (100, 599)},
    "chunks": {"count": (1, None)},
}
# Fault parameters that are times (at least 0).
FAULT_SECONDS = {"late": "seconds", "chunks": "pause_ms"}


def log(text):
    sys.stderr.write("simupdater: %s\n" % text)
    sys.stderr.flush()


def integer(value, what, low=None, high=None):
    """value as an int (a JSON number or a number written as text); ValueError
    naming what when it is none or lies outside low..high."""
    number = None
    if isinstance(value, int) and not isinstance(value, bool):
        number = value
    elif isinstance(value, float) and value.is_integer():
        number = int(value)
    elif isinstance(value, str):
        try:
            number = int(value.strip(), 0)
        except ValueError:
            pass
    if number is None or (low is not None and number < low) or (high is not None and number > high):
        if low is not None and high is not None:
            bounds = " from %d to %d" % (low, high)
        elif low is not None:
            bounds = " of at least %d" % low
        elif high is not None:
            bounds = " of at most %d" % high
        else:
            bounds = ""
        raise ValueError("%s must be an integer%s, not %r" % (what, bounds, value))
    return number


def duration(value, what):
    """value as a time of at least 0; ValueError naming what otherwise."""
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise ValueError("%s must be a number of at least 0, not %r" % (what, value))
    try:
        number = float(value)
    except ValueError:
        number = -1.0
    if not number >= 0 or number == float("inf"):
        raise ValueError("%s must be a number of at least 0, not %r" % (what, value))
    return number


def be(value, width):
    return (value & ((1 << (8 * width)) - 1)).to_bytes(width, "big")


def rd(data, offset, width):
    return int.from_bytes(data[offset:offset + width], "big")


def update_file_name(device, kind, version):
    return "%02X_%04X_%08X" % (device, kind, version)


# ---------------------------------------------------------------------------
# Frame and payload codec

class FrameError(Exception):
    pass


class Codec:
    """Parses request frames and builds response frames of the update protocol."""

    def __init__(self, frame_crc_start, signature_crc_start):
        self.frame_crc_start = frame_crc_start & 0xFFFFFFFF
        self.signature_crc_start = signature_crc_start & 0xFFFFFFFF

    def frame_crc(self, data):
        return zlib.crc32(data, self.frame_crc_start) & 0xFFFFFFFF

    def signature(self, data):
        """The Firma of some bytes as it travels: the CRC, least significant byte first."""
        return (zlib.crc32(data, self.signature_crc_start) & 0xFFFFFFFF).to_bytes(4, "little")

    def file_signature(self, path):
        crc = self.signature_crc_start
        with open(path, "rb") as f:
            while True:
                block = f.read(65536)
                if not block:
                    break
                crc = zlib.crc32(block, crc)
        return (crc & 0xFFFFFFFF).to_bytes(4, "little")

    def seal(self, body):
        return body + self.frame_crc(body).to_bytes(4, "little")

    def parse_request(self, frame):
        """The request's header and payload values; FrameError when it cannot be read."""
        if len(frame) < REQUEST_HEADER_LEN + CRC_LEN:
            raise FrameError("%d bytes, shorter than a request" % len(frame))
        if frame[1] != PROTOCOL_VERSION:
            raise FrameError("protocol version %d" % frame[1])
        length = rd(frame, 12, 2)
        if len(frame) != REQUEST_HEADER_LEN + length + CRC_LEN:
            raise FrameError("length field %d does not match %d bytes" % (length, len(frame)))
        if int.from_bytes(frame[-4:], "little") != self.frame_crc(frame[:-4]):
            raise FrameError("bad crc")
        req = {
            "IdSistema": frame[0],
            "IdJurisdiccion": rd(frame, 2, 2),
            "IdEmpresa": rd(frame, 4, 2),
            "command": frame[6],
            "TipoTerminal": frame[7],
            "IdTerminal": rd(frame, 8, 4),
        }
        cmd = req["command"]
        if cmd not in COMMAND_NAMES:
            raise FrameError("command %d" % cmd)
        req["command_name"] = COMMAND_NAMES[cmd]
        p = frame[REQUEST_HEADER_LEN:-CRC_LEN]
        self._parse_payload(cmd, p, req)
        return req

    @staticmethod
    def _key(p, at, out):
        out["IdTipoUpd"] = rd(p, at, 2)
        out["IdDisp"] = p[at + 2]
        out["Version"] = rd(p, at + 3, 4)

    def _parse_payload(self, cmd, p, req):
        exact, least = PAYLOAD_SIZES[cmd]
        if (exact is not None and len(p) != exact) or (least is not None and len(p) < least) \
                or (cmd == CHECKUPDATE and (len(p) - 7) % KEY_LEN):
            raise FrameError("%s payload of %d bytes" % (COMMAND_NAMES[cmd], len(p)))
        req["NroSecFrame"] = rd(p, 0, 4)
        if cmd == CHECKUPDATE:
            req["FragmentoFlags"] = p[4]
            req["LenFrag"] = rd(p, 5, 2)
            keys = []
            for at in range(7, len(p), KEY_LEN):
                key = {}
                self._key(p, at, key)
                keys.append(key)
            req["keys"] = keys
        elif cmd == GETUPDATE:
            self._key(p, 4, req)
            req["Offset"] = rd(p, 11, 4)
            req["LenFrag"] = rd(p, 15, 2)
        elif cmd == UPDATERESULT:
            self._key(p, 4, req)
            req["ResultCode"] = rd(p, 11, 4)
            req["Formato"] = rd(p, 15, 2)
            req["LenFile"] = rd(p, 17, 4)
            req["Firma"] = bytes(p[21:25]).hex()
        elif cmd == GETTOKEN:
            req["TipoCiclo"] = p[4]
        elif cmd == CHECKUPLOADFILE:
            req["IdTipoFile"] = rd(p, 4, 2)
            req["IdDisp"] = p[6]
            req["Formato"] = rd(p, 7, 2)
            req["LenFile"] = rd(p, 9, 4)
            req["Firma"] = bytes(p[13:17]).hex()
            req["FileName"] = bytes(p[17:]).decode("utf-8", "replace")
            req["FileName_hex"] = bytes(p[17:]).hex()
        elif cmd == SENDFILE:
            req["FileDescriptor"] = rd(p, 4, 4)
            req["Offset"] = rd(p, 8, 4)
            req["data"] = bytes(p[12:]).hex()
            req["data_length"] = len(p) - 12
        elif cmd == UPLOADRESULT:
            req["FileDescriptor"] = rd(p, 4, 4)

    @staticmethod
    def entry_bytes(e):
        return (be(e["IdTipoUpd"], 2) + be(e["IdDisp"], 1) + be(e["Version"], 4) + be(e["Formato"], 2)
                + be(e["LenFile"], 4) + bytes.fromhex(e["Firma"]))

    def encode(self, reply):
        """Frame bytes of a reply held as values (see Server.reply)."""
        h = reply["header"]
        cmd = reply["command"]
        code = reply["code"]
        payload = be(reply["NroSecFrame"], 4)
        if code == 0:
            if cmd == CHECKUPDATE:
                payload += be(reply["TimeStamp"], 4) + be(reply["FragmentoFlags"], 1)
                payload += b"".join(self.entry_bytes(e) for e in reply["entries"])
            elif cmd == GETUPDATE:
                payload += be(reply["Offset"], 4) + reply["data"]
            elif cmd in (UPDATERESULT, CHECKUPLOADFILE):
                payload += be(reply["FileDescriptor"], 4) + be(reply["Offset"], 4)
            elif cmd == GETTOKEN:
                payload += reply["token"]
            elif cmd == SENDFILE:
                payload += be(reply["Offset"], 4)
        body = bytes([h["IdSistema"] & 0xFF, PROTOCOL_VERSION]) + be(h["IdJurisdiccion"], 2) + be(h["IdEmpresa"], 2)
        body += bytes([cmd & 0xFF]) + be(code, 2) + bytes([h["TipoTerminal"] & 0xFF]) + be(h["IdTerminal"], 4)
        body += be(len(payload), 2) + payload
        return self.seal(body)


# ---------------------------------------------------------------------------
# Catalogue: a folder of update files named by their key

class Catalogue:
    def __init__(self, codec):
        self.codec = codec
        self.folder = None
        self.formato = 0
        self.formats = {}
        self._signatures = {}  # path -> (mtime_ns, size, firma)

    def items(self):
        """Every update file of the folder, in name order."""
        if not self.folder or not os.path.isdir(self.folder):
            return []
        out = []
        for name in sorted(os.listdir(self.folder)):
            m = UPDATE_NAME_RE.match(name)
            path = os.path.join(self.folder, name)
            if not m or not os.path.isfile(path):
                continue
            item = self._item(name, path, m)
            if item is not None:
                out.append(item)
        return out

    def _item(self, name, path, m):
        try:
            st = os.stat(path)
            cached = self._signatures.get(path)
            if cached and cached[0] == st.st_mtime_ns and cached[1] == st.st_size:
                firma = cached[2]
            else:
                firma = self.codec.file_signature(path)
                self._signatures[path] = (st.st_mtime_ns, st.st_size, firma)
        except OSError as exc:
            log("catalogue file %s unreadable: %s" % (path, exc))
            return None
        canonical = update_file_name(int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16))
        return {
            "name": name,
            "path": path,
            "IdDisp": int(m.group(1), 16),
            "IdTipoUpd": int(m.group(2), 16),
            "Version": int(m.group(3), 16),
            "Formato": int(self.formats.get(canonical, self.formats.get(name, self.formato))),
            "LenFile": st.st_size,
            "Firma": firma.hex(),
        }

    def find(self, device, kind, version):
        for item in self.items():
            if (item["IdDisp"], item["IdTipoUpd"], item["Version"]) == (device, kind, version):
                return item
        return None

    def newest_newer(self, keys):
        """For each module key, the newest update of its device and type above
        its version, or None; the folder is read once for all of them."""
        items = self.items()
        out = []
        for key in keys:
            best = None
            for item in items:
                if item["IdDisp"] != key["IdDisp"] or item["IdTipoUpd"] != key["IdTipoUpd"]:
                    continue
                if item["Version"] > key["Version"] and (best is None or item["Version"] > best["Version"]):
                    best = item
            out.append(best)
        return out


def entry_of(item):
    return {k: item[k] for k in ("IdTipoUpd", "IdDisp", "Version", "Formato", "LenFile", "Firma")}


# ---------------------------------------------------------------------------
# The server's state: catalogue, list sessions, results, uploads, faults, log

class Server(simpeer.Peer):
    """All mutable state, guarded by the peer's one lock."""

    def __init__(self, codec, user, password):
        super().__init__(user, password)
        self.codec = codec
        self.listener_lock = threading.Lock()
        self.catalogue = Catalogue(codec)
        self.uploads_folder = None
        self.listeners = {}
        self.started = False
        self.arrivals = 0
        self._reset_settings()

    def _reset_settings(self):
        self.codes = dict(DEFAULT_CODES)
        self.timestamp = None
        self.token = DEFAULT_TOKEN
        self.offers = None
        self.refused_kinds = set()
        self.refused_files = set()
        self.result_upload = True
        self.faults = []
        self.sessions = {}
        self.last = {}
        self.results = []
        self.uploads = {}
        self.next_descriptor = 1

    # -- scenario ----------------------------------------------------------
    def load_scenario(self, sc):
        with self.lock:
            self._load_scenario(sc)
        self.apply_listener_states()

    def _load_scenario(self, sc):
        catalogue_folder = self.catalogue.folder
        self._reset_settings()
        self.catalogue.folder = sc.get("catalogue", catalogue_folder)
        self.catalogue.formato = int(sc.get("formato", 0))
        self.catalogue.formats = {str(k): int(v) for k, v in sc.get("formats", {}).items()}
        for name, value in sc.get("codes", {}).items():
            if name not in self.codes:
                raise ValueError("unknown code name %r" % name)
            # 0 would be a reply without the fields a successful one carries.
            self.codes[name] = integer(value, "code %s" % name, 1, 0xFFFF)
        if sc.get("timestamp") is not None:
            self.timestamp = int(sc["timestamp"]) & 0xFFFFFFFF
        if "token" in sc:
            token = bytes.fromhex(sc["token"])
            if len(token) != TOKEN_LEN:
                raise ValueError("the token must be %d bytes" % TOKEN_LEN)
            self.token = token
        self.set_offers(sc.get("offers"))
        self.refused_kinds = {(int(d), int(t)) for d, t in sc.get("refused_kinds", [])}
        self.refused_files = {str(n) for n in sc.get("refused_files", [])}
        self.result_upload = bool(sc.get("result_upload", True))
        for fault in sc.get("faults", []):
            self._add_fault(fault)

    def set_catalogue(self, settings):
        with self.lock:
            if "dir" in settings:
                self.catalogue.folder = settings["dir"]
            if "formato" in settings:
                self.catalogue.formato = int(settings["formato"])
            if "formats" in settings:
                self.catalogue.formats = {str(k): int(v) for k, v in settings["formats"].items()}

    def set_offers(self, offers):
        """A fixed list offered to every CHECKUPDATE instead of the catalogue's; None for the catalogue."""
        if offers is None:
            with self.lock:
                self.offers = None
            return
        out = []
        for o in offers:
            device, kind, version = int(o["IdDisp"]), int(o["IdTipoUpd"]), int(o["Version"])
            item = self.catalogue.find(device, kind, version)
            firma = o.get("Firma", item["Firma"] if item else "00000000")
            if len(bytes.fromhex(firma)) != 4:
                raise ValueError("a Firma is 4 bytes")
            out.append({
                "IdTipoUpd": kind & 0xFFFF,
                "IdDisp": device & 0xFF,
                "Version": version & 0xFFFFFFFF,
                "Formato": int(o.get("Formato", item["Formato"] if item else self.catalogue.formato)) & 0xFFFF,
                "LenFile": int(o.get("LenFile", item["LenFile"] if item else 0)) & 0xFFFFFFFF,
                "Firma": firma.lower(),
            })
        with self.lock:
            self.offers = out

    # -- faults ------------------------------------------------------------
    def set_fault(self, fault):
        with self.lock:
            self._add_fault(fault)
        self.apply_listener_states()

    def clear_faults(self):
        with self.lock:
            self.faults = []
        self.apply_listener_states()

    def _add_fault(self, fault):
        fault = dict(fault)
        kind = fault.get("kind")
        if kind not in FAULT_COMMANDS and kind != "none":
            raise ValueError("unknown fault kind %r" % kind)
        transport = fault.get("transport")
        if transport is not None and transport not in TRANSPORTS:
            raise ValueError("unknown transport %r" % transport)
        if kind in UDP_ONLY and transport == "http":
            raise ValueError("fault %s is for datagrams only" % kind)
        if kind in HTTP_ONLY and transport == "udp":
            raise ValueError("fault %s is for the web service only" % kind)
        if kind == "body" and fault.get("variant") not in simpeer.BODY_VARIANTS:
            raise ValueError("unknown body variant %r" % fault.get("variant"))
        if kind == "silent_from" and "offset" not in fault:
            raise ValueError("silent_from needs an offset")
        server = fault.get("server")
        if server is not None and server not in {a for a, _ in self.listeners}:
            raise ValueError("no server on %r" % server)
        if "command" in fault:
            fault["command"] = command_number(fault["command"])
        if kind == "list_restart" and "times" not in fault:
            fault["times"] = 1  # a list that restarted every time would never end
        fault["skip"] = integer(fault.get("skip", 0), "fault %s: skip" % kind, 0)
        if "times" in fault:
            fault["times"] = integer(fault["times"], "fault %s: times" % kind, 1)
        for name, (low, high) in FAULT_INTEGERS.get(kind, {}).items():
            if name in fault:
                fault[name] = integer(fault[name], "fault %s: %s" % (kind, name), low, high)
        if kind in FAULT_SECONDS and FAULT_SECONDS[kind] in fault:
            name = FAULT_SECONDS[kind]
            fault[name] = duration(fault[name], "fault %s: %s" % (kind, name))
        scope = (fault.get("server"), fault.get("transport"), fault.get("command"))
        if kind == "none":
            self.faults = [f for f in self.faults if not _scope_covers(scope, f)]
            return
        # One fault of a kind per scope: a new one replaces the old.
        self.faults = [f for f in self.faults
                       if not (f["kind"] == kind and (f.get("server"), f.get("transport"), f.get("command")) == scope)]
        self.faults.append(fault)

    def _refused(self, server, transport):
        for f in self.faults:
            if f["kind"] == "refuse" and f.get("server") in (None, server) and f.get("transport") in (None, transport):
                return True
        return False

    def apply_listener_states(self):
        """Closes the listeners that a refuse fault names and opens the others.

        Runs without the state lock: a listener being stopped may be waiting
        for it to finish a request."""
        with self.listener_lock:
            with self.lock:
                if not self.started:
                    return
                wanted = {key: not self._refused(*key) for key in self.listeners}
            for key, listener in self.listeners.items():
                if wanted[key]:
                    listener.start()
                else:
                    listener.stop()

    def take_faults(self, server, transport, req, resend):
        """The faults that act on this request, each counted down."""
        taken = []
        with self.lock:
            for f in list(self.faults):
                kind = f["kind"]
                if kind == "refuse":
                    continue
                if f.get("server") not in (None, server) or f.get("transport") not in (None, transport):
                    continue
                if (kind in UDP_ONLY and transport != "udp") or (kind in HTTP_ONLY and transport != "http"):
                    continue
                if not self._applies(f, req, resend):
                    continue
                if f["skip"] > 0:
                    f["skip"] -= 1
                    continue
                if "times" in f:
                    f["times"] = int(f["times"]) - 1
                    if f["times"] <= 0:
                        self.faults.remove(f)
                taken.append(dict(f))
        return taken

    def _applies(self, f, req, resend):
        kind = f["kind"]
        cmd = req["command"] if req else None
        if "command" in f and f["command"] != cmd:
            return False
        wanted = FAULT_COMMANDS[kind]
        if wanted is not None and cmd not in wanted:
            return False
        if kind in STATEFUL and resend:
            return False
        if kind == "silent_from":
            return req["Offset"] >= int(f["offset"])
        if kind == "list_restart":
            # Only in the middle of a list: a first reply already starts it.
            session = self.sessions.get(req["IdTerminal"])
            return bool(session and session["sent"] and not req["FragmentoFlags"] & FLAG_FIRST)
        return True

    # -- state -------------------------------------------------------------
    def state(self):
        with self.lock:
            uploads = []
            for fd in sorted(self.uploads):
                up = dict(self.uploads[fd])
                up["data"] = up["data"].hex()
                uploads.append(up)
            return {
                "servers": ["%s %s:%d" % (t, a, l.port) for (a, t), l in sorted(self.listeners.items())],
                "catalogue": {"dir": self.catalogue.folder, "items": self.catalogue.items()},
                "offers": copy.deepcopy(self.offers),
                "faults": copy.deepcopy(self.faults),
                "requests": copy.deepcopy(self.requests),
                "results": copy.deepcopy(self.results),
                "uploads": uploads,
                "sessions": {str(t): {"queued": len(s["queue"]), "sent": len(s["sent"])}
                             for t, s in self.sessions.items()},
            }

    # -- one request -------------------------------------------------------
    def handle(self, server, transport, frame, entry):
        """Answers one request frame: a Delivery, or None for no reply."""
        entry["frame"] = frame.hex()
        entry["reply"] = None
        with self.lock:
            self.arrivals += 1
            entry["arrival"] = self.arrivals
        try:
            req = self.codec.parse_request(frame)
        except FrameError as exc:
            entry["note"] = "unreadable request: %s" % exc
            return None
        entry["request"] = req
        with self.lock:
            last = self.last.get(req["IdTerminal"])
            resend = last is not None and last[0] == frame
            faults = self.take_faults(server, transport, req, resend)
            kinds = {f["kind"]: f for f in faults}
            if faults:
                entry["faults"] = [f["kind"] for f in faults]
            if "drop_request" in kinds or "silent_from" in kinds or "http_status" in kinds:
                entry["outcome"] = "not taken"
                return Delivery(None, faults)
            if "code" in kinds:
                entry["outcome"] = "code %d" % int(kinds["code"].get("code", 1))
                reply = self.reply(req, code=int(kinds["code"].get("code", 1)))
            elif resend:
                entry["resend"] = True
                entry["outcome"] = "resend answered alike"
                reply = copy.deepcopy(last[1])
            else:
                reply = self.answer(req, entry, kinds)
                self.last[req["IdTerminal"]] = (bytes(frame), copy.deepcopy(reply))
        self.transform(reply, req, kinds)
        data = self.codec.encode(reply)
        if "corrupt_payload" in kinds:
            f = kinds["corrupt_payload"]
            at = RESPONSE_HEADER_LEN + int(f.get("offset", 0))
            if at < len(data) - CRC_LEN:
                data = data[:at] + bytes([data[at] ^ int(f.get("xor", 0xFF))]) + data[at + 1:]
                if f.get("reseal"):
                    data = self.codec.seal(data[:-CRC_LEN])
        if "corrupt_crc" in kinds:
            data = data[:-1] + bytes([data[-1] ^ 0xFF])
        if "drop_reply" in kinds:
            entry["note"] = "reply dropped: %s" % data.hex()
            return Delivery(None, faults)
        return Delivery(data, faults)

    @staticmethod
    def reply(req, code=0, **fields):
        out = {"header": {k: req[k] for k in ("IdSistema", "IdJurisdiccion", "IdEmpresa", "TipoTerminal", "IdTerminal")},
               "command": req["command"], "code": code & 0xFFFF, "NroSecFrame": req["NroSecFrame"]}
        out.update(fields)
        return out

    def transform(self, reply, req, kinds):
        """The faults that change values of a reply on its way out."""
        if "stale_seq" in kinds:
            f = kinds["stale_seq"]
            reply["NroSecFrame"] = int(f.get("value", (req["NroSecFrame"] - 1) & 0xFFFFFFFF))
        if "wrong_terminal" in kinds:
            f = kinds["wrong_terminal"]
            reply["header"]["IdTerminal"] = int(f.get("value", req["IdTerminal"] ^ 1))
        if reply["code"] != 0:
            return
        if "skew" in kinds:
            reply["TimeStamp"] = (reply["TimeStamp"] + int(kinds["skew"].get("seconds", 3600))) & 0xFFFFFFFF
        if "wrong_firma" in kinds:
            mask = int(kinds["wrong_firma"].get("xor", 0xFFFFFFFF)).to_bytes(4, "big")
            for e in reply["entries"]:
                e["Firma"] = bytes(a ^ b for a, b in zip(bytes.fromhex(e["Firma"]), mask)).hex()
        if "no_data" in kinds:
            reply["data"] = b""
        if "wrong_offset" in kinds:
            reply["Offset"] = (reply["Offset"] + int(kinds["wrong_offset"].get("delta", 1))) & 0xFFFFFFFF
        if "offset_unchanged" in kinds:
            reply["Offset"] = req["Offset"]

    def answer(self, req, entry, kinds):
        cmd = req["command"]
        if cmd == CHECKUPDATE:
            return self._check_update(req, entry, kinds)
        if cmd == GETUPDATE:
            return self._get_update(req, entry)
        if cmd == UPDATERESULT:
            return self._update_result(req, entry)
        if cmd == GETTOKEN:
            entry["outcome"] = "token"
            return self.reply(req, token=self.token)
        if cmd == CHECKUPLOADFILE:
            return self._check_upload(req, entry)
        if cmd == SENDFILE:
            return self._send_file(req, entry)
        return self._upload_result(req, entry)

    def _code(self, req, entry, name):
        entry["outcome"] = name
        return self.reply(req, code=self.codes[name])

    def _check_update(self, req, entry, kinds):
        terminal = req["IdTerminal"]
        session = self.sessions.get(terminal)
        first = bool(req["FragmentoFlags"] & FLAG_FIRST) or session is None
        if first:
            session = {"queue": [], "sent": [], "offered": set()}
            self.sessions[terminal] = session
            if self.offers is not None:
                session["queue"] = copy.deepcopy(self.offers)
        if self.offers is None:
            for item in self.catalogue.newest_newer(req["keys"]):
                if item is not None and item["name"] not in session["offered"]:
                    session["offered"].add(item["name"])
                    session["queue"].append(entry_of(item))
        if "list_restart" in kinds:
            session["queue"] = session["sent"] + session["queue"]
            session["sent"] = []
            first = True
        # At most LenFrag bytes of payload, but never less than one entry, so
        # that any list comes to an end.
        room = min(req["LenFrag"], MAX_REPLY_FRAME - RESPONSE_HEADER_LEN - CRC_LEN)
        count = max(1, (room - CHECKUPDATE_REPLY_HEAD) // ENTRY_LEN)
        taken, session["queue"] = session["queue"][:count], session["queue"][count:]
        session["sent"].extend(taken)
        flags = (FLAG_FIRST if first else 0) | (FLAG_MORE if session["queue"] else 0)
        if "more_forever" in kinds:
            flags |= FLAG_MORE
        entry["outcome"] = "%d entries, %d left" % (len(taken), len(session["queue"]))
        timestamp = self.timestamp if self.timestamp is not None else int(time.time())
        return self.reply(req, TimeStamp=timestamp & 0xFFFFFFFF, FragmentoFlags=flags, entries=copy.deepcopy(taken))

    def _get_update(self, req, entry):
        item = self.catalogue.find(req["IdDisp"], req["IdTipoUpd"], req["Version"])
        if item is None:
            return self._code(req, entry, "unknown_update")
        offset = req["Offset"]
        if offset > item["LenFile"]:
            return self._code(req, entry, "bad_offset")
        room = MAX_REPLY_FRAME - RESPONSE_HEADER_LEN - CRC_LEN - GETUPDATE_REPLY_HEAD
        count = min(req["LenFrag"], item["LenFile"] - offset, room)
        try:
            with open(item["path"], "rb") as f:
                f.seek(offset)
                data = f.read(count)
        except OSError as exc:
            entry["note"] = "cannot read %s: %s" % (item["path"], exc)
            return self._code(req, entry, "unknown_update")
        entry["outcome"] = "%d bytes from %d of %d" % (len(data), offset, item["LenFile"])
        return self.reply(req, Offset=offset, data=data)

    def _grant(self, upload):
        fd = self.next_descriptor
        self.next_descriptor = (self.next_descriptor % 0xFFFFFFFF) + 1
        upload.update({"FileDescriptor": fd, "data": b"", "closed": False, "verdict": None})
        self.uploads[fd] = upload
        return fd

    def _update_result(self, req, entry):
        record = {k: req[k] for k in ("IdTerminal", "IdDisp", "IdTipoUpd", "Version", "ResultCode", "Formato",
                                      "LenFile", "Firma", "NroSecFrame")}
        record["transport"] = entry.get("transport")
        record["time"] = time.time()
        fd = 0
        if req["LenFile"] and self.result_upload:
            fd = self._grant({"kind": "result", "FileName": update_file_name(req["IdDisp"], req["IdTipoUpd"],
                                                                             req["Version"]),
                              "IdDisp": req["IdDisp"], "IdTipoFile": 0, "Formato": req["Formato"],
                              "LenFile": req["LenFile"], "Firma": req["Firma"], "IdTerminal": req["IdTerminal"]})
        record["FileDescriptor"] = fd
        self.results.append(record)
        entry["outcome"] = "result %d recorded" % req["ResultCode"]
        return self.reply(req, FileDescriptor=fd, Offset=0)

    def _check_upload(self, req, entry):
        if (req["IdDisp"], req["IdTipoFile"]) in self.refused_kinds:
            return self._code(req, entry, "kind_refused")
        if req["FileName"] in self.refused_files:
            return self._code(req, entry, "file_refused")
        for fd, up in self.uploads.items():
            if (not up["closed"] and up["kind"] == "upload" and up["FileName"] == req["FileName"]
                    and up["LenFile"] == req["LenFile"] and up["Firma"] == req["Firma"]):
                entry["outcome"] = "upload %d resumed at %d" % (fd, len(up["data"]))
                return self.reply(req, FileDescriptor=fd, Offset=len(up["data"]))
        fd = self._grant({"kind": "upload", "FileName": req["FileName"], "IdDisp": req["IdDisp"],
                          "IdTipoFile": req["IdTipoFile"], "Formato": req["Formato"], "LenFile": req["LenFile"],
                          "Firma": req["Firma"], "IdTerminal": req["IdTerminal"]})
        entry["outcome"] = "upload %d granted" % fd
        return self.reply(req, FileDescriptor=fd, Offset=0)

    def _send_file(self, req, entry):
        up = self.uploads.get(req["FileDescriptor"])
        if up is None or up["closed"]:
            return self._code(req, entry, "unknown_descriptor")
        offset = req["Offset"]
        if offset > len(up["data"]):
            return self._code(req, entry, "bad_offset")
        # A fragment sent again replaces what stood from its offset on.
        up["data"] = up["data"][:offset] + bytes.fromhex(req["data"])
        entry["outcome"] = "%d bytes at %d" % (req["data_length"], offset)
        return self.reply(req, Offset=offset + req["data_length"])

    def _upload_result(self, req, entry):
        up = self.uploads.get(req["FileDescriptor"])
        if up is None or up["closed"]:
            return self._code(req, entry, "unknown_descriptor")
        if len(up["data"]) != up["LenFile"] or self.codec.signature(up["data"]).hex() != up["Firma"]:
            up["verdict"] = "rejected"
            return self._code(req, entry, "upload_rejected")
        up["closed"] = True
        up["verdict"] = "accepted"
        self._store_upload(up)
        entry["outcome"] = "upload %d accepted" % req["FileDescriptor"]
        return self.reply(req)

    def _store_upload(self, up):
        if not self.uploads_folder:
            return
        # The name comes from the peer: keep it inside the uploads folder.
        safe = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(up["FileName"])) or "file"
        path = os.path.join(self.uploads_folder, "%d_%s" % (up["FileDescriptor"], safe))
        try:
            with open(path, "wb") as f:
                f.write(up["data"])
            up["stored"] = path
        except OSError as exc:
            log("cannot store upload %s: %s" % (path, exc))


def command_number(value):
    if isinstance(value, str):
        if value.upper() in COMMAND_NUMBERS:
            return COMMAND_NUMBERS[value.upper()]
        value = int(value, 0)
    value = int(value)
    if value not in COMMAND_NAMES:
        raise ValueError("unknown command %r" % value)
    return value


def _scope_covers(scope, fault):
    server, transport, command = scope
    return ((server is None or fault.get("server") == server)
            and (transport is None or fault.get("transport") == transport)
            and (command is None or fault.get("command") == command))


class Delivery:
    """A reply frame (or none) and the faults that decide how it goes out."""

    def __init__(self, data, faults):
        self.data = data
        self.faults = {f["kind"]: f for f in faults}

    def fault(self, kind):
        return self.faults.get(kind)

    def delay(self):
        late = self.fault("late")
        return float(late.get("seconds", 6)) if late else 0.0


def describe(entry):
    req = entry.get("request")
    what = ("%s #%d" % (req["command_name"], req["NroSecFrame"])) if req else "?"
    faults = " [%s]" % ",".join(entry["faults"]) if entry.get("faults") else ""
    note = " (%s)" % entry["note"] if entry.get("note") else ""
    reply = entry.get("reply") or "no reply"
    return "%s %s <- %s %s %s -> %s%s%s" % (entry["transport"], entry["server"], entry.get("peer", "?"), what,
                                           entry.get("frame", ""), reply, faults, note)


# ---------------------------------------------------------------------------
# Datagrams

class UdpListener:
    """The update server's datagram socket; stopping it makes the port unreachable."""

    def __init__(self, server, address, port):
        self.server = server
        self.address = address
        self.port = port
        self.sock = None
        self.other = None
        self.stop_event = None
        self.thread = None
        self.lock = threading.Lock()

    def start(self):
        with self.lock:
            if self.sock is not None:
                return
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.sock.bind((self.address, self.port))
            self.stop_event = threading.Event()
            self.thread = threading.Thread(target=self._run, args=(self.sock, self.stop_event), daemon=True)
            self.thread.start()

    def stop(self):
        with self.lock:
            if self.sock is None:
                return
            sock, stop_event, thread = self.sock, self.stop_event, self.thread
            self.sock = None
        stop_event.set()
        if thread is not threading.current_thread():
            thread.join()
        sock.close()

    def _run(self, sock, stop_event):
        while not stop_event.is_set():
            ready, _, _ = select.select([sock], [], [], 0.05)
            if not ready:
                continue
            try:
                frame, peer = sock.recvfrom(65535)
            except OSError:
                continue
            entry = {"server": self.address, "transport": "udp", "peer": "%s:%d" % peer}
            try:
                self._serve(sock, frame, peer, entry)
            except Exception as exc:  # noqa: BLE001  (one request's failure must not end the listener)
                self._failed(entry, exc)

    def _failed(self, entry, exc):
        """Records (unless it already is) and logs a request whose answer failed in a way the server
        did not foresee; the listener goes on."""
        try:
            if "seq" not in entry:
                entry["reply"] = None
                entry["note"] = "internal error: %s: %s" % (type(exc).__name__, exc)
                self.server.record(entry)
            log("%s\ninternal error: %s" % (describe(entry), traceback.format_exc().rstrip()))
        except Exception:  # noqa: BLE001  (not even the log can be written: go on regardless)
            pass

    def _serve(self, sock, frame, peer, entry):
        delivery = self.server.handle(self.address, "udp", frame, entry)
        datagrams = []
        if delivery is not None and delivery.data is not None:
            data = delivery.data
            split = delivery.fault("split")
            if split:
                at = int(split.get("at", len(data) // 2))
                at = min(max(at, 1), len(data) - 1)
                datagrams = [data[:at], data[at:]]
            else:
                datagrams = [data]
            entry["reply"] = data.hex()
            if len(datagrams) > 1:
                entry["datagrams"] = [d.hex() for d in datagrams]
        else:
            entry["reply"] = None
        if datagrams:
            out = sock
            if delivery.fault("other_port"):
                out = self._other_socket()
                entry["from_port"] = out.getsockname()[1]
            delay = delivery.delay()
            if delay > 0:
                entry["delay"] = delay
                timer = threading.Timer(delay, self._send, args=(out, datagrams, peer))
                timer.daemon = True
                timer.start()
            else:
                self._send(out, datagrams, peer)
        self.server.record(entry)
        log(describe(entry))

    def _other_socket(self):
        with self.lock:
            if self.other is None:
                self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.other.bind((self.address, 0))
            return self.other

    @staticmethod
    def _send(sock, datagrams, peer):
        for d in datagrams:
            try:
                sock.sendto(d, peer)
            except OSError as exc:
                log("cannot send to %s:%d: %s" % (peer[0], peer[1], exc))


# ---------------------------------------------------------------------------
# The web service

class WebServiceHandler(simpeer.WebServiceHandler):
    def do_POST(self):
        listener = self.server.listener
        server = listener.owner
        body = self.read_body()
        entry = {"server": listener.address, "transport": "http", "method": "POST", "path": self.path,
                 "peer": "%s:%d" % self.client_address, "content_type": self.headers.get("Content-Type"),
                 "body_length": len(body)}
        try:
            self._post(server, listener, body, entry)
        finally:
            server.record(entry)
            log(describe(entry) + " http %s" % entry.get("status"))

    def _post(self, server, listener, body, entry):
        def finish(status, text, content_type="text/plain", extra=None, faults=None):
            entry["status"] = status
            faults = faults or {}
            self.send_reply(status, text, content_type, extra, cut="close_mid_frame" in faults,
                            chunks=faults.get("chunks"))

        if not self.admit(WS_PREFIX, entry, finish):
            return
        text = self.path[len(WS_PREFIX):]
        if body or not WS_HEX_RE.match(text) or len(text) % 2:
            entry["note"] = "malformed request"
            finish(400, "bad request\n")
            return
        frame = bytes.fromhex(text)
        delivery = server.handle(listener.address, "http", frame, entry)
        if delivery is None:
            finish(400, "bad frame\n")
            return
        status = delivery.fault("http_status")
        if status:
            entry["reply"] = None
            finish(int(status.get("status", 500)), "simulated failure\n")
            return
        if delivery.data is None:
            entry["reply"] = None
            entry["status"] = None
            simpeer.stay_silent(self)
            return
        entry["reply"] = delivery.data.hex()
        delay = delivery.delay()
        if delay > 0:
            entry["delay"] = delay
            time.sleep(delay)
        variant = delivery.fault("body")
        finish(200, simpeer.reply_body(delivery.data.hex(), variant["variant"] if variant else None), "application/json",
               faults=delivery.faults)


# ---------------------------------------------------------------------------
# Control endpoint

def control_routes(server):
    post_routes = simpeer.standard_post_routes(server)
    post_routes["/offers"] = lambda body: server.set_offers(body if isinstance(body, list) else body.get("offers"))
    post_routes["/catalogue"] = server.set_catalogue
    get_routes = {"/state": server.state, "/requests": lambda: server.state()["requests"]}
    return get_routes, post_routes


def main(argv=None):
    p = argparse.ArgumentParser(description="Simulated update server (datagrams and web service).")
    p.add_argument("--settings", metavar="FILE", help="installation_settings.env of the build")
    p.add_argument("--udp-host", metavar="ADDR", help="address of the datagram server; default KIRO_UPDATE_HOST1")
    p.add_argument("--udp-port", type=int, default=19000)
    p.add_argument("--http-host", action="append", metavar="ADDR",
                   help="address of one web service (repeat); default KIRO_UPDATE_HOST1 and KIRO_UPDATE_HOST2")
    p.add_argument("--http-port", type=int, default=80)
    p.add_argument("--no-udp", action="store_true", help="do not serve datagrams")
    p.add_argument("--no-http", action="store_true", help="do not serve the web service")
    p.add_argument("--control", metavar="ADDR:PORT",
                   help="control endpoint; default the datagram address, port 19901; 'off' for none")
    p.add_argument("--catalogue", metavar="DIR", help="folder of update files named by key")
    p.add_argument("--uploads", metavar="DIR", help="folder where accepted uploads are written")
    p.add_argument("--scenario", metavar="FILE", help="JSON scenario (see README.md)")
    p.add_argument("--fault", action="append", default=[], metavar="JSON", help="a fault to set at start")
    args = p.parse_args(argv)

    settings_path = args.settings or simpeer.default_settings_path()
    try:
        settings = simpeer.read_settings(settings_path)
        frame_start = int(settings["KIRO_FRAME_CRC_START"], 0)
        signature_start = int(settings["KIRO_SIGNATURE_CRC_START"], 0)
        password = settings["KIRO_WS_PASSWORD"]
        user = settings.get("KIRO_WS_USER", "virtual")
        host1 = settings["KIRO_UPDATE_HOST1"]
        host2 = settings["KIRO_UPDATE_HOST2"]
    except (OSError, KeyError, ValueError) as exc:
        log("cannot read the installation settings from %s: %s" % (settings_path, exc))
        return 2

    udp_host = args.udp_host or host1
    http_hosts = args.http_host or list(dict.fromkeys([host1, host2]))
    for a in [udp_host] + http_hosts:
        if not simpeer.loopback(a):
            log("refusing to listen on %s: loopback addresses only" % a)
            return 2

    server = Server(Codec(frame_start, signature_start), user, password)
    server.uploads_folder = args.uploads
    if not args.no_udp:
        server.listeners[(udp_host, "udp")] = UdpListener(server, udp_host, args.udp_port)
    if not args.no_http:
        def http_factory(listener):
            return simpeer.ReusableHTTPServer((listener.address, listener.port), WebServiceHandler)

        for a in http_hosts:
            server.listeners[(a, "http")] = simpeer.Listener(server, a, args.http_port, "http", http_factory)

    try:
        scenario = {}
        if args.scenario:
            with open(args.scenario, "r", encoding="utf-8") as f:
                scenario = json.load(f)
        if args.catalogue and "catalogue" not in scenario:
            scenario["catalogue"] = args.catalogue
        server.load_scenario(scenario)
        for fault in args.fault:
            server.set_fault(json.loads(fault))
    except (OSError, ValueError, KeyError, TypeError) as exc:
        log("bad scenario or fault: %s" % exc)
        return 2

    quit_event = threading.Event()
    control = None
    try:
        with server.lock:
            server.started = True
        server.apply_listener_states()
        address = simpeer.parse_control(args.control, udp_host, 19901)
        if address is not None:
            control = simpeer.serve_control(address, *control_routes(server), quit_event)
    except (OSError, ValueError) as exc:
        log("cannot listen: %s" % exc)
        return 1

    simpeer.run_until_quit("simupdater: ready %s" % " ".join(server.state()["servers"]), quit_event,
                           server.listeners.values(), control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
