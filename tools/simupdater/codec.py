"""The update protocol's frames as the simulated update server reads and writes them.

The wire constants, request parsing into a dictionary of named values, and
reply encoding from one; the frame CRC and the file signature (Firma) from
the installation's two start values. Written from the wire layout alone,
independently of the program's classes.
"""

import zlib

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


def be(value, width):
    return (value & ((1 << (8 * width)) - 1)).to_bytes(width, "big")


def rd(data, offset, width):
    return int.from_bytes(data[offset:offset + width], "big")


def update_file_name(device, kind, version):
    return "%02X_%04X_%08X" % (device, kind, version)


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
        """Frame bytes of a reply held as values (see server.Server.reply)."""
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


def command_number(value):
    """A command given by number or by name ("GETUPDATE"); ValueError for any other."""
    if isinstance(value, str):
        if value.upper() in COMMAND_NUMBERS:
            return COMMAND_NUMBERS[value.upper()]
        value = int(value, 0)
    value = int(value)
    if value not in COMMAND_NAMES:
        raise ValueError("unknown command %r" % value)
    return value

