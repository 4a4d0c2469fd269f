"""The simulated update server's state and its answer to each request.

One state serves both transports: the catalogue, the list being sent to each
terminal, the results reported, the uploads, the scenario's settings, the
faults set and the record of requests. handle() answers one request frame as
values (a Delivery that the transport sends); the per-command answers follow
it. See README.md for what each command is answered.
"""

import copy
import os
import re
import threading
import time

import simpeer
from catalogue import Catalogue, entry_of
from codec import (CHECKUPDATE, CHECKUPDATE_REPLY_HEAD, CHECKUPLOADFILE, CRC_LEN, ENTRY_LEN, FLAG_FIRST,
                   FLAG_MORE, GETTOKEN, GETUPDATE, GETUPDATE_REPLY_HEAD, MAX_REPLY_FRAME, RESPONSE_HEADER_LEN,
                   SENDFILE, TOKEN_LEN, UPDATERESULT, FrameError, update_file_name)
from faults import Delivery, FaultTable, change_reply, integer, spoil_frame
from requestlog import log

DEFAULT_CODES = {
    "file_refused": 1,        # CHECKUPLOADFILE: this file is not wanted
    "kind_refused": 2,        # CHECKUPLOADFILE: no file of this kind is wanted
    "bad_offset": 3,          # GETUPDATE or SENDFILE offset past the end
    "unknown_update": 4,      # GETUPDATE of a key that the catalogue does not hold
    "upload_rejected": 5,     # UPLOADRESULT of a file that is short or whose signature differs
    "unknown_descriptor": 6,  # SENDFILE or UPLOADRESULT of a descriptor never granted or closed
}
DEFAULT_TOKEN = bytes(range(0xA0, 0xA0 + TOKEN_LEN))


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
        # The web-service requests being handled, each by its handler; see webservice.in_flight.
        self.web_requests = set()
        self._reset_settings()

    def _reset_settings(self):
        self.codes = dict(DEFAULT_CODES)
        self.timestamp = None
        self.token = DEFAULT_TOKEN
        self.offers = None
        self.refused_kinds = set()
        self.refused_files = set()
        self.result_upload = True
        self.faults = FaultTable()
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
            self.faults.add(fault, self._servers())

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
    def _servers(self):
        """The addresses a fault may name."""
        return {a for a, _ in self.listeners}

    def set_fault(self, fault):
        with self.lock:
            self.faults.add(fault, self._servers())
        self.apply_listener_states()

    def clear_faults(self):
        with self.lock:
            self.faults.clear()
        self.apply_listener_states()

    def apply_listener_states(self):
        """Closes the listeners that a refuse fault names and opens the others.

        Runs without the state lock: a listener being stopped may be waiting
        for it to finish a request."""
        with self.listener_lock:
            with self.lock:
                if not self.started:
                    return
                wanted = {key: not self.faults.refused(*key) for key in self.listeners}
            for key, listener in self.listeners.items():
                if wanted[key]:
                    listener.start()
                else:
                    listener.stop()

    def take_faults(self, server, transport, req, resend):
        """The faults that act on this request, each counted down."""
        with self.lock:
            return self.faults.take(server, transport, req, resend, self._mid_list)

    def _mid_list(self, req):
        """Whether a CHECKUPDATE asks for the middle of its terminal's list."""
        session = self.sessions.get(req["IdTerminal"])
        return bool(session and session["sent"] and not req["FragmentoFlags"] & FLAG_FIRST)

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
                "faults": self.faults.snapshot(),
                "requests": copy.deepcopy(self.requests),
                "arrivals": self.arrivals,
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
        change_reply(reply, req, kinds)
        data = spoil_frame(self.codec.encode(reply), kinds, self.codec)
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
