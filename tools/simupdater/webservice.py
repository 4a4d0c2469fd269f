"""The simulated update server's web-service transport.

POST "/virtualPos/rest/updateAPP/<request frame as lower-case hex>" with an
empty body and the installation's Basic login, answered with
{"data": "<reply frame hex>", "error": 0}; the checks of login and path and the
ways of writing a reply come from simpeer. The web-service faults (a status,
a spoiled body, a reply in pieces or cut off) act here.
"""

import re
import select
import socket
import time

import simpeer
from requestlog import describe, log

WS_PREFIX = "/virtualPos/rest/updateAPP/"
WS_HEX_RE = re.compile(r"^[0-9a-f]+$")


def client_gone(connection):
    """Whether the client has closed (or reset) a connection: its end is waiting to be read."""
    try:
        readable, _, _ = select.select([connection], [], [], 0)
        return bool(readable) and connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except (OSError, ValueError):
        return True


def in_flight(server, handler):
    """Counts a request in: the web-service requests in flight as it comes, its own included. One
    whose client has closed its connection no longer counts, even while its handler still waits
    (held, late): the client gives a request up before it posts the next, so its close is read
    here before the next request's bytes are."""
    with server.lock:
        others = sum(1 for h in server.web_requests if not client_gone(h.connection))
        server.web_requests.add(handler)
        return others + 1


class WebServiceHandler(simpeer.WebServiceHandler):
    """One request of the update web service: the request frame from the path, the reply frame in the body."""

    def do_POST(self):
        listener = self.server.listener
        server = listener.owner
        body = self.read_body()
        entry = {"server": listener.address, "transport": "http", "method": "POST", "path": self.path,
                 "peer": "%s:%d" % self.client_address, "content_type": self.headers.get("Content-Type"),
                 "body_length": len(body), "in_flight": in_flight(server, self)}
        try:
            self._post(server, listener, body, entry)
        finally:
            with server.lock:
                server.web_requests.discard(self)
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
            held = time.monotonic()
            simpeer.stay_silent(self)
            entry["held"] = round(time.monotonic() - held, 3)
            return
        entry["reply"] = delivery.data.hex()
        delay = delivery.delay()
        if delay > 0:
            entry["delay"] = delay
            time.sleep(delay)
        variant = delivery.fault("body")
        finish(200, simpeer.reply_body(delivery.data.hex(), variant["variant"] if variant else None), "application/json",
               faults=delivery.faults)


def listener(server, address, port):
    """The web service on address:port, switched on and off with the server's other listeners."""
    def factory(own):
        return simpeer.ReusableHTTPServer((own.address, own.port), WebServiceHandler)

    return simpeer.Listener(server, address, port, "http", factory)
