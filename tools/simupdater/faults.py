"""The simulated update server's fault switches.

What each kind of fault acts on and which parameters it takes, the check of a
fault when it is set, the table of faults set with the choice of those a
request takes, and what the faults taken do to the reply's values and to its
frame on the way out. How a transport then sends a reply (late, split, from
another port, through a spoiled web-service body) it reads from the Delivery.
"""

import copy

import simpeer
from codec import CHECKUPDATE, CRC_LEN, GETUPDATE, RESPONSE_HEADER_LEN, SENDFILE, command_number

TRANSPORTS = ("udp", "http")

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
# Fault parameters that are times, with their unit in seconds. Each is at least
# 0 and at most LONGEST_WAIT seconds: far beyond any test, and well inside what
# the interpreter's timers and sleeps take (they fail once the monotonic clock
# plus the wait passes 2**63 nanoseconds, about 292 years).
FAULT_SECONDS = {"late": ("seconds", 1), "chunks": ("pause_ms", 0.001)}
LONGEST_WAIT = 10**9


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


def duration(value, what, unit=1):
    """value as a time of at least 0 in units of unit seconds, at most LONGEST_WAIT seconds;
    ValueError naming what otherwise."""
    longest = int(round(LONGEST_WAIT / unit))
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        number = -1.0
    else:
        try:
            number = float(value)
        except ValueError:
            number = -1.0
    if not 0 <= number <= longest:
        raise ValueError("%s must be a number from 0 to %d, not %r" % (what, longest, value))
    return number


class FaultTable:
    """The faults set, oldest first. Not locked of its own: the server uses it under its state lock."""

    def __init__(self):
        self.faults = []

    def snapshot(self):
        return copy.deepcopy(self.faults)

    def clear(self):
        self.faults = []

    def add(self, fault, servers):
        """Checks a fault and sets it; kind "none" removes those within its scope. servers holds
        the addresses a fault may name. ValueError, with nothing set, for a fault that cannot be."""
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
        if server is not None and server not in servers:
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
        if kind in FAULT_SECONDS and FAULT_SECONDS[kind][0] in fault:
            name, unit = FAULT_SECONDS[kind]
            fault[name] = duration(fault[name], "fault %s: %s" % (kind, name), unit)
        scope = (fault.get("server"), fault.get("transport"), fault.get("command"))
        if kind == "none":
            self.faults = [f for f in self.faults if not scope_covers(scope, f)]
            return
        # One fault of a kind per scope: a new one replaces the old.
        self.faults = [f for f in self.faults
                       if not (f["kind"] == kind and (f.get("server"), f.get("transport"), f.get("command")) == scope)]
        self.faults.append(fault)

    def refused(self, server, transport):
        """Whether a refuse fault closes the listener of that server and transport."""
        for f in self.faults:
            if f["kind"] == "refuse" and f.get("server") in (None, server) and f.get("transport") in (None, transport):
                return True
        return False

    def take(self, server, transport, req, resend, mid_list):
        """The faults that act on this request, each counted down. mid_list(req) tells whether
        the request asks for the middle of a list."""
        taken = []
        for f in list(self.faults):
            kind = f["kind"]
            if kind == "refuse":
                continue
            if f.get("server") not in (None, server) or f.get("transport") not in (None, transport):
                continue
            if (kind in UDP_ONLY and transport != "udp") or (kind in HTTP_ONLY and transport != "http"):
                continue
            if not self._applies(f, req, resend, mid_list):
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

    @staticmethod
    def _applies(f, req, resend, mid_list):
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
            return mid_list(req)
        return True


def scope_covers(scope, fault):
    """Whether a fault lies within a scope (server, transport, command; None covers any)."""
    server, transport, command = scope
    return ((server is None or fault.get("server") == server)
            and (transport is None or fault.get("transport") == transport)
            and (command is None or fault.get("command") == command))


def change_reply(reply, req, kinds):
    """The faults that change values of a reply (held as values) on its way out."""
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


def spoil_frame(data, kinds, codec):
    """The faults that change bytes of a reply's frame; the frame as it goes out."""
    if "corrupt_payload" in kinds:
        f = kinds["corrupt_payload"]
        at = RESPONSE_HEADER_LEN + int(f.get("offset", 0))
        if at < len(data) - CRC_LEN:
            data = data[:at] + bytes([data[at] ^ int(f.get("xor", 0xFF))]) + data[at + 1:]
            if f.get("reseal"):
                data = codec.seal(data[:-CRC_LEN])
    if "corrupt_crc" in kinds:
        data = data[:-1] + bytes([data[-1] ^ 0xFF])
    return data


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
