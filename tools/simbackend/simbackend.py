#!/usr/bin/env python3
"""Simulated fare back-end for the tests and the demo.

Speaks the back-end frames over TCP (port 19000) and over the HTTP web service
(port 80, "/virtualPos/rest/sendToVP/") on each loopback address it is told,
keeps a small card account, relays the card exchange of the shared relay
scheme (tools/RELAY.md) and fails on demand. A tiny HTTP control endpoint lets
tests change faults and read the state while it runs. See README.md.

Only the Python standard library is used; the frame codec below is written
from the frame layout, independently of the program's classes.
"""

import argparse
import copy
import json
import os
import re
import socket
import socketserver
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simpeer"))
import simpeer  # noqa: E402  (shared with the other simulated peers)

VERSION_BACKEND = 6
REQUEST_HEADER_LEN = 10
RESPONSE_HEADER_LEN = 12

CMD_START = 1
CMD_DATA = 2
CMD_RESULT = 3
CMD_STATUS = 7

OP_BALANCE = 1
OP_TOPUP = 2

WS_PREFIX = "/virtualPos/rest/sendToVP/"

# A frame-shaped answer that no back-end would send: wrong protocol version,
# a length that matches the bytes and a CRC that does not.
DEFAULT_GARBAGE = bytes.fromhex("00070200000100002a00000447415242") + b"AGE!"

TRANSPORTS = ("tcp", "http")
FAULT_KINDS = {
    "refuse", "silent", "delay", "close_mid_frame", "chunks", "garbage", "bad_crc",
    "error", "in_progress", "http_status", "body",
}


def log(text):
    sys.stderr.write("simbackend: %s\n" % text)
    sys.stderr.flush()


# ---------------------------------------------------------------------------
# Frame codec

class FrameError(Exception):
    pass


class Codec:
    """Builds response frames and parses request frames of the back-end set."""

    def __init__(self, crc_start):
        self.crc_start = crc_start & 0xFFFFFFFF

    def crc(self, data):
        return zlib.crc32(data, self.crc_start) & 0xFFFFFFFF

    def seal(self, body):
        return body + self.crc(body).to_bytes(4, "little")

    def response(self, req, command, payload, code=0):
        header = bytes([req["system"], VERSION_BACKEND, command])
        header += code.to_bytes(2, "big")
        header += bytes([req["terminal_type"]])
        header += req["terminal"].to_bytes(4, "big")
        header += len(payload).to_bytes(2, "big")
        return self.seal(header + payload)

    def error_response(self, req, code, ext, message, command=None):
        text = message.encode("utf-8")
        payload = (ext & 0xFFFFFFFF).to_bytes(4, "big") + text
        return self.response(req, req["command"] if command is None else command, payload, code & 0xFFFF)

    def parse_request(self, frame):
        if len(frame) < REQUEST_HEADER_LEN + 4:
            raise FrameError("short frame")
        if frame[1] != VERSION_BACKEND:
            raise FrameError("protocol version %d" % frame[1])
        length = int.from_bytes(frame[8:10], "big")
        if len(frame) != REQUEST_HEADER_LEN + length + 4:
            raise FrameError("length %d does not match %d bytes" % (length, len(frame)))
        received = int.from_bytes(frame[-4:], "little")
        if received != self.crc(frame[:-4]):
            raise FrameError("bad crc")
        req = {
            "system": frame[0],
            "command": frame[2],
            "terminal_type": frame[3],
            "terminal": int.from_bytes(frame[4:8], "big"),
        }
        payload = frame[REQUEST_HEADER_LEN:-4]
        cmd = req["command"]
        if cmd == CMD_START:
            if len(payload) < 12:
                raise FrameError("start payload of %d bytes" % len(payload))
            req["user"] = int.from_bytes(payload[0:4], "big")
            req["operation"] = payload[4]
            req["uid"] = bytes(payload[5:12])
            req["data"] = bytes(payload[12:])
        elif cmd == CMD_DATA:
            if len(payload) < 9:
                raise FrameError("data payload of %d bytes" % len(payload))
            req["uid"] = bytes(payload[0:7])
            mlen = int.from_bytes(payload[7:9], "big")
            if len(payload) < 9 + mlen:
                raise FrameError("data message longer than payload")
            req["message"] = bytes(payload[9:9 + mlen])
            req["data"] = bytes(payload[9 + mlen:])
        elif cmd == CMD_STATUS:
            if payload:
                raise FrameError("status query with payload")
        else:
            raise FrameError("command %d" % cmd)
        return req

    @staticmethod
    def data_payload(uid, data, message=b""):
        return uid + len(message).to_bytes(2, "big") + message + data

    @staticmethod
    def status_payload(message):
        text = message.encode("utf-8")
        return len(text).to_bytes(2, "big") + text

    @staticmethod
    def result_payload(trans_id, uid, operation, message, amounts, number, ticket):
        text = message.encode("utf-8")
        out = (trans_id & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "big") + uid + bytes([operation])
        out += (0).to_bytes(4, "big") + (0).to_bytes(4, "big")
        out += len(text).to_bytes(2, "big") + text
        if operation == OP_BALANCE:
            out += (4).to_bytes(2, "big") + (amounts[0] & 0xFFFFFFFF).to_bytes(4, "big")
            out += number.encode("utf-8") + b"\x00"
        else:
            out += (16).to_bytes(2, "big")
            for a in amounts:
                out += (a & 0xFFFFFFFF).to_bytes(4, "big")
            out += number.encode("utf-8") + b"\x00" + ticket.encode("utf-8") + b"\x00"
        return out


# ---------------------------------------------------------------------------
# The relay scheme shared with the simulated reader (tools/RELAY.md)

def challenge(k):
    return bytes((0x30 + 16 * k + i) & 0xFF for i in range(16))


def expected_answer(d, uid, block, k):
    return bytes(d[i] ^ uid[i % 7] ^ block[i % 16] ^ (k & 0xFF) for i in range(len(d)))


def default_block(uid):
    return bytes(uid[i % 7] ^ ((0xA5 + i) & 0xFF) for i in range(16))


# ---------------------------------------------------------------------------
# Account, sessions, faults and the request record

def norm_uid(text):
    text = text.replace(" ", "").replace(":", "").lower()
    raw = bytes.fromhex(text)
    if len(raw) != 7:
        raise ValueError("uid %r is not 7 bytes" % text)
    return raw.hex()


DEFAULT_CODES = {
    "no_pending": {"code": 1, "ext": 0x6401, "message": "sin cargas pendientes"},
    "unknown_card": {"code": 1, "ext": 0x1205, "message": "tarjeta desconocida"},
    "relay_mismatch": {"code": 1, "ext": 0x0BAD, "message": "relay mismatch"},
    "bad_operation": {"code": 1, "ext": 0x0BAE, "message": "operacion no soportada"},
    "no_session": {"code": 1, "ext": 0x0BAF, "message": "sin transaccion en curso"},
}


class Backend(simpeer.Peer):
    """All mutable state, guarded by the peer's one lock."""

    def __init__(self, codec, user, password):
        super().__init__(user, password)
        self.codec = codec
        self.servers = []
        self.listeners = {}
        self.cards = {}
        self.exchanges = {OP_BALANCE: 1, OP_TOPUP: 2}
        self.codes = copy.deepcopy(DEFAULT_CODES)
        self.data_message = ""
        self.result_message = {OP_BALANCE: "", OP_TOPUP: ""}
        self.idle_status_message = "sin transaccion en curso"
        self.faults = {}
        self.sessions = {}
        self.trans_id = 1000
        self.started = False

    # -- scenario ----------------------------------------------------------
    def load_scenario(self, sc):
        with self.lock:
            self.cards = {}
            for uid, card in sc.get("cards", {}).items():
                self.cards[norm_uid(uid)] = self._card(card)
            ex = sc.get("exchanges", {})
            self.exchanges = {OP_BALANCE: int(ex.get("balance", 1)), OP_TOPUP: int(ex.get("topup", 2))}
            self.codes = copy.deepcopy(DEFAULT_CODES)
            for name, value in sc.get("codes", {}).items():
                if name in self.codes:
                    self.codes[name].update(value)
            self.data_message = sc.get("data_message", "")
            rm = sc.get("result_message", {})
            self.result_message = {OP_BALANCE: rm.get("balance", ""), OP_TOPUP: rm.get("topup", "")}
            self.idle_status_message = sc.get("idle_status_message", "sin transaccion en curso")
            self.trans_id = int(sc.get("first_trans_id", 1001)) - 1
            self.sessions = {}
            self.clear_faults()
            for fault in sc.get("faults", []):
                self.set_fault(fault)

    @staticmethod
    def _card(card):
        out = {
            "balance": int(card.get("balance", 0)),
            "number": str(card.get("number", "0000000000")),
            "pending": [{"amount": int(p["amount"]), "ticket": str(p["ticket"])} for p in card.get("pending", [])],
        }
        if "block" in card:
            block = bytes.fromhex(card["block"])
            if len(block) != 16:
                raise ValueError("card block must be 16 bytes")
            out["block"] = block.hex()
        if "exchanges" in card:
            out["exchanges"] = {k: int(v) for k, v in card["exchanges"].items()}
        return out

    def update_cards(self, cards):
        with self.lock:
            for uid, card in cards.items():
                key = norm_uid(uid)
                if card is None:
                    self.cards.pop(key, None)
                else:
                    self.cards[key] = self._card(card)

    # -- faults ------------------------------------------------------------
    def set_fault(self, spec):
        spec = dict(spec)
        server = spec.pop("server", None)
        transport = spec.pop("transport", None)
        kind = spec.get("kind")
        if kind not in FAULT_KINDS and kind != "none":
            raise ValueError("unknown fault kind %r" % kind)
        if transport is not None and transport not in TRANSPORTS:
            raise ValueError("unknown transport %r" % transport)
        if kind in ("http_status", "body") and transport == "tcp":
            raise ValueError("fault %s is for the web service only" % kind)
        if kind == "body" and spec.get("variant") not in simpeer.BODY_VARIANTS:
            raise ValueError("unknown body variant %r" % spec.get("variant"))
        if server is not None and server not in self.servers:
            raise ValueError("no server on %r" % server)
        with self.lock:
            for s in ([server] if server else self.servers):
                for t in ([transport] if transport else TRANSPORTS):
                    if kind in ("http_status", "body") and t == "tcp":
                        continue
                    if kind == "none":
                        self.faults.pop((s, t), None)
                    else:
                        self.faults[(s, t)] = dict(spec)
                    self._apply_listener_state(s, t)

    def clear_faults(self):
        with self.lock:
            keys = list(self.faults.keys())
            self.faults = {}
            for s, t in keys:
                self._apply_listener_state(s, t)

    def _apply_listener_state(self, server, transport):
        listener = self.listeners.get((server, transport))
        if listener is None or not self.started:
            return
        fault = self.faults.get((server, transport))
        if fault and fault.get("kind") == "refuse":
            listener.stop()
        else:
            listener.start()

    def take_fault(self, server, transport, command):
        """The fault that applies to this request, counted down when limited."""
        with self.lock:
            fault = self.faults.get((server, transport))
            if not fault or fault.get("kind") == "refuse":
                return None
            if "command" in fault and command is not None and int(fault["command"]) != command:
                return None
            if "command" in fault and command is None:
                return None
            if "times" in fault:
                fault["times"] = int(fault["times"]) - 1
                if fault["times"] <= 0:
                    del self.faults[(server, transport)]
            return dict(fault)

    # -- state -------------------------------------------------------------
    def state(self):
        with self.lock:
            faults = []
            for (s, t), f in sorted(self.faults.items()):
                item = dict(f)
                item["server"] = s
                item["transport"] = t
                faults.append(item)
            return {
                "servers": list(self.servers),
                "cards": copy.deepcopy(self.cards),
                "requests": copy.deepcopy(self.requests),
                "faults": faults,
                "sessions": len(self.sessions),
            }

    # -- the message flow --------------------------------------------------
    def handle_frame(self, server, transport, frame, entry):
        """Answer one request frame. Returns (reply bytes or None, fault)."""
        try:
            req = self.codec.parse_request(frame)
        except FrameError as exc:
            entry["note"] = "unreadable frame: %s" % exc
            entry["command"] = frame[2] if len(frame) > 2 else None
            return None, None
        entry["command"] = req["command"]
        entry["terminal_id"] = req["terminal"]
        fault = self.take_fault(server, transport, req["command"])
        if fault:
            entry["fault"] = fault["kind"]
        if fault and fault["kind"] == "error":
            with self.lock:
                self.sessions.pop((server, transport, req["terminal"]), None)
            reply = self.codec.error_response(req, int(fault.get("code", 1)), int(fault.get("ext", 0)),
                                              str(fault.get("message", "")))
            return reply, fault
        with self.lock:
            reply = self._answer(server, transport, req, entry)
            key = (server, transport, req["terminal"])
            session = self.sessions.get(key)
            if fault and fault["kind"] in ("silent", "in_progress") and req["command"] != CMD_STATUS:
                # The reply is kept back; the next status query delivers it.
                if session is None:
                    session = self.sessions[key] = {"done": True, "last": reply}
                session["deferred"] = reply
                if fault["kind"] == "silent":
                    return None, fault
                message = str(fault.get("message", "Transaccion en progreso"))
                return self.codec.response(req, CMD_STATUS, Codec.status_payload(message)), fault
            if fault and fault["kind"] == "silent":
                return None, fault
        return reply, fault

    def _error(self, req, name, entry, command=None):
        c = self.codes[name]
        entry["outcome"] = name
        return self.codec.error_response(req, int(c["code"]), int(c["ext"]), str(c["message"]), command)

    def _answer(self, server, transport, req, entry):
        key = (server, transport, req["terminal"])
        cmd = req["command"]
        if cmd == CMD_STATUS:
            session = self.sessions.get(key)
            if session and session.get("deferred") is not None:
                reply = session.pop("deferred")
                entry["outcome"] = "status: kept reply"
                return reply
            if session and session.get("last") is not None:
                entry["outcome"] = "status: last reply again"
                return session["last"]
            entry["outcome"] = "status: idle"
            return self.codec.response(req, CMD_STATUS, Codec.status_payload(self.idle_status_message))

        if cmd == CMD_START:
            self.sessions.pop(key, None)
            uid = req["uid"]
            entry["uid"] = uid.hex()
            entry["operation"] = req["operation"]
            op = req["operation"]
            if op not in (OP_BALANCE, OP_TOPUP):
                return self._remember(key, None, self._error(req, "bad_operation", entry))
            card = self.cards.get(uid.hex())
            if card is None:
                return self._remember(key, None, self._error(req, "unknown_card", entry))
            if op == OP_TOPUP and not card["pending"]:
                return self._remember(key, None, self._error(req, "no_pending", entry))
            block = req["data"]
            wanted = bytes.fromhex(card["block"]) if "block" in card else None
            if len(block) != 16 or (wanted is not None and block != wanted):
                entry["note"] = "card block %s" % block.hex()
                return self._remember(key, None, self._error(req, "relay_mismatch", entry))
            name = "balance" if op == OP_BALANCE else "topup"
            needed = card.get("exchanges", {}).get(name, self.exchanges[op])
            session = {"uid": uid, "op": op, "block": block, "k": 0, "needed": needed, "done": False}
            self.sessions[key] = session
            return self._next_step(req, session, entry)

        # CMD_DATA: the card's answer to challenge k
        session = self.sessions.get(key)
        entry["uid"] = req["uid"].hex()
        if session is None or session["done"] or session["k"] == 0:
            return self._remember(key, None, self._error(req, "no_session", entry))
        want = expected_answer(challenge(session["k"]), session["uid"], session["block"], session["k"])
        if req["uid"] != session["uid"] or req["data"] != want:
            entry["note"] = "exchange %d: got %s, want %s" % (session["k"], req["data"].hex(), want.hex())
            return self._remember(key, None, self._error(req, "relay_mismatch", entry))
        return self._next_step(req, session, entry)

    def _remember(self, key, session, reply):
        self.sessions[key] = {"done": True, "last": reply}
        return reply

    def _next_step(self, req, session, entry):
        key_reply = None
        if session["k"] < session["needed"]:
            session["k"] += 1
            payload = Codec.data_payload(session["uid"], challenge(session["k"]), self.data_message.encode("utf-8"))
            key_reply = self.codec.response(req, CMD_DATA, payload)
            entry["outcome"] = "exchange %d of %d" % (session["k"], session["needed"])
        else:
            key_reply = self._result(req, session, entry)
            session["done"] = True
        session["last"] = key_reply
        return key_reply

    def _result(self, req, session, entry):
        uid = session["uid"]
        card = self.cards.get(uid.hex())
        if card is None:
            return self._error(req, "unknown_card", entry, CMD_RESULT)
        self.trans_id += 1
        op = session["op"]
        if op == OP_BALANCE:
            entry["outcome"] = "balance %d" % card["balance"]
            payload = Codec.result_payload(self.trans_id, uid, op, self.result_message[OP_BALANCE],
                                           [card["balance"]], card["number"], "")
            return self.codec.response(req, CMD_RESULT, payload)
        if not card["pending"]:
            return self._error(req, "no_pending", entry, CMD_RESULT)
        topup = card["pending"].pop(0)
        before = card["balance"]
        card["balance"] = before + topup["amount"]
        left = sum(p["amount"] for p in card["pending"])
        entry["outcome"] = "topup %d ticket %s" % (topup["amount"], topup["ticket"])
        payload = Codec.result_payload(self.trans_id, uid, op, self.result_message[OP_TOPUP],
                                       [card["balance"], before, topup["amount"], left],
                                       card["number"], topup["ticket"])
        return self.codec.response(req, CMD_RESULT, payload)


# ---------------------------------------------------------------------------
# Writing a reply through a fault

def send_faulted(sock_write, close, reply, fault):
    """Writes the reply frame as the fault says; returns False once closed."""
    kind = fault["kind"] if fault else None
    if kind == "delay":
        time.sleep(float(fault.get("seconds", 6)))
    if kind == "garbage":
        reply = bytes.fromhex(fault["hex"]) if "hex" in fault else DEFAULT_GARBAGE
    if kind == "bad_crc":
        reply = reply[:-1] + bytes([reply[-1] ^ 0xFF])
    if kind == "close_mid_frame":
        sock_write(reply[:max(1, len(reply) // 2)])
        close()
        return False
    if kind == "chunks":
        simpeer.write_chunks(sock_write, reply, fault)
        return True
    sock_write(reply)
    return True


class ReusableTCPServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


class FrameHandler(socketserver.BaseRequestHandler):
    """One TCP connection: whole frames in, one reply frame per frame out."""

    def handle(self):
        listener = self.server.listener
        backend = listener.owner
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        open_ = [True]

        def close():
            open_[0] = False
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

        while open_[0]:
            try:
                chunk = sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while len(buf) >= REQUEST_HEADER_LEN and open_[0]:
                total = REQUEST_HEADER_LEN + int.from_bytes(buf[8:10], "big") + 4
                if len(buf) < total:
                    break
                frame, buf = buf[:total], buf[total:]
                entry = backend.record({"server": listener.address, "transport": "tcp", "frame": frame.hex()})
                reply, fault = backend.handle_frame(listener.address, "tcp", frame, entry)
                entry["reply"] = reply.hex() if reply is not None else None
                log("tcp %s rx %s -> %s%s" % (listener.address, frame.hex(), entry["reply"],
                                               " [%s]" % fault["kind"] if fault else ""))
                if reply is None:
                    continue
                try:
                    send_faulted(sock.sendall, close, reply, fault)
                except OSError:
                    return


PATH_RE = re.compile(r"^" + re.escape(WS_PREFIX) + r"([12])/([0-9]{1,10})/([0-9a-fA-F]*)$")


class WebServiceHandler(simpeer.WebServiceHandler):
    def _send(self, status, body, content_type="application/json", fault=None, extra=None):
        kind = fault["kind"] if fault else None
        if kind == "delay":
            time.sleep(float(fault.get("seconds", 6)))
        self.send_reply(status, body, content_type, extra, cut=kind == "close_mid_frame",
                        chunks=fault if kind == "chunks" else None)

    def do_POST(self):
        listener = self.server.listener
        backend = listener.owner
        body = self.read_body()
        entry = backend.record({"server": listener.address, "transport": "http", "method": "POST",
                                "path": self.path, "content_type": self.headers.get("Content-Type"),
                                "body_length": len(body)})

        def finish(status, text, content_type="text/plain", fault=None, extra=None):
            entry["status"] = status
            self._send(status, text, content_type, fault, extra)

        if not self.admit(WS_PREFIX, entry, finish):
            return
        m = PATH_RE.match(self.path)
        if m is None or len(m.group(3)) % 2 or not m.group(3) or m.group(3) != m.group(3).lower() or body:
            entry["note"] = "malformed request"
            finish(400, "bad request\n")
            return
        route, terminal, text = int(m.group(1)), int(m.group(2)), m.group(3)
        entry["route"] = route
        entry["terminal"] = terminal
        frame = bytes.fromhex(text)
        entry["frame"] = frame.hex()
        if len(frame) > 2:
            # The first frame of an operation travels under "1/", later ones under "2/".
            if (frame[2] == CMD_START and route != 1) or (frame[2] == CMD_DATA and route != 2):
                entry["note"] = "route %d for command %d" % (route, frame[2])
                finish(400, "bad request\n")
                return
        # The HTTP-only faults come first; the frame is not processed then.
        with backend.lock:
            peek = dict(backend.faults.get((listener.address, "http")) or {})
        if peek and peek.get("kind") == "http_status" and self._fault_matches(peek, frame):
            fault = backend.take_fault(listener.address, "http", frame[2] if len(frame) > 2 else None)
            entry["fault"] = "http_status"
            finish(int(fault.get("status", 500)), "simulated failure\n")
            return
        reply, fault = backend.handle_frame(listener.address, "http", frame, entry)
        entry["reply"] = reply.hex() if reply is not None else None
        log("http %s %s -> %s%s" % (listener.address, self.path, entry["reply"],
                                     " [%s]" % fault["kind"] if fault else ""))
        if reply is None:
            if fault and fault["kind"] == "silent":
                entry["status"] = None
                simpeer.stay_silent(self)
                return
            finish(400, "bad frame\n")
            return
        kind = fault["kind"] if fault else None
        if kind == "garbage":
            reply = bytes.fromhex(fault["hex"]) if "hex" in fault else DEFAULT_GARBAGE
        elif kind == "bad_crc":
            reply = reply[:-1] + bytes([reply[-1] ^ 0xFF])
        variant = fault.get("variant") if kind == "body" else None
        finish(200, simpeer.reply_body(reply.hex(), variant), "application/json", fault)

    @staticmethod
    def _fault_matches(fault, frame):
        if "command" not in fault:
            return True
        return len(frame) > 2 and frame[2] == int(fault["command"])



def control_routes(backend):
    post_routes = simpeer.standard_post_routes(backend)
    post_routes["/cards"] = backend.update_cards
    return {"/state": backend.state}, post_routes


def main(argv=None):
    p = argparse.ArgumentParser(description="Simulated fare back-end (TCP frames and web service).")
    p.add_argument("--listen", action="append", metavar="ADDR",
                   help="loopback address of one back-end server (repeat for more); default 127.0.0.1")
    p.add_argument("--tcp-port", type=int, default=19000)
    p.add_argument("--http-port", type=int, default=80)
    p.add_argument("--control", metavar="ADDR:PORT",
                   help="control endpoint; default the first address, port 19900; 'off' for none")
    p.add_argument("--scenario", metavar="FILE", help="JSON account and fault scenario")
    p.add_argument("--settings", metavar="FILE", help="installation_settings.env of the build")
    p.add_argument("--fault", action="append", default=[], metavar="JSON",
                   help='a fault to set at start, e.g. \'{"kind": "silent", "transport": "tcp"}\'')
    p.add_argument("--no-tcp", action="store_true", help="do not serve the TCP frames")
    p.add_argument("--no-http", action="store_true", help="do not serve the web service")
    args = p.parse_args(argv)

    settings_path = args.settings or simpeer.default_settings_path()
    try:
        settings = simpeer.read_settings(settings_path)
        crc_start = int(settings["KIRO_FRAME_CRC_START"], 0)
        password = settings["KIRO_WS_PASSWORD"]
        user = settings.get("KIRO_WS_USER", "virtual")
    except (OSError, KeyError, ValueError) as exc:
        log("cannot read the installation settings from %s: %s" % (settings_path, exc))
        return 2

    addresses = args.listen or ["127.0.0.1"]
    for a in addresses:
        if not simpeer.loopback(a):
            log("refusing to listen on %s: loopback addresses only" % a)
            return 2

    backend = Backend(Codec(crc_start), user, password)
    backend.servers = list(addresses)

    def tcp_factory(listener):
        return ReusableTCPServer((listener.address, listener.port), FrameHandler)

    def http_factory(listener):
        return simpeer.ReusableHTTPServer((listener.address, listener.port), WebServiceHandler)

    for a in addresses:
        if not args.no_tcp:
            backend.listeners[(a, "tcp")] = simpeer.Listener(backend, a, args.tcp_port, "tcp", tcp_factory)
        if not args.no_http:
            backend.listeners[(a, "http")] = simpeer.Listener(backend, a, args.http_port, "http", http_factory)

    try:
        if args.scenario:
            with open(args.scenario, "r", encoding="utf-8") as f:
                backend.load_scenario(json.load(f))
        for spec in args.fault:
            backend.set_fault(json.loads(spec))
    except (OSError, ValueError, KeyError, TypeError) as exc:
        log("bad scenario or fault: %s" % exc)
        return 2

    try:
        control_address = simpeer.parse_control(args.control, addresses[0], 19900)
    except ValueError as exc:
        log(str(exc))
        return 2
    quit_signal = simpeer.QuitSignal()
    control = None
    try:
        with backend.lock:
            backend.started = True
            for key in backend.listeners:
                backend._apply_listener_state(*key)
        if control_address is not None:
            control = simpeer.serve_control(control_address, *control_routes(backend), quit_signal)
    except OSError as exc:
        log("cannot listen: %s" % exc)
        return 1

    simpeer.run_until_quit("simbackend: ready %s" % " ".join(addresses), quit_signal, backend.listeners.values(),
                           control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
