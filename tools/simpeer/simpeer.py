"""What the scripted simulated peers share.

The installation settings, the state every peer keeps (its web-service login,
one lock and the record of requests), listeners that can be switched off
(refused connections) and on again, the login check and the reply bodies of
the web services, and the JSON control endpoint. No frame codec lives here: each
peer carries its own, written from its wire layout.

Only the Python standard library is used.
"""

import base64
import http.server
import json
import os
import signal
import socket
import sys
import threading
import time

# ---------------------------------------------------------------------------
# Installation settings (shell KEY=VALUE lines written by the build)


def read_settings(path):
    values = {}
    with open(path, "r", encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, value = line.split("=", 1)
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                value = value[1:-1]
            values[key.strip()] = value
    return values


def default_settings_path():
    binary_dir = os.environ.get("KIRO_BINARY_DIR")
    if binary_dir:
        return os.path.join(binary_dir, "generated", "installation_settings.env")
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "build", "generated", "installation_settings.env")


def loopback(address):
    return address.startswith("127.")


# ---------------------------------------------------------------------------
# The peer's state


class Peer:
    """What every peer's state holds: the login of its web service, one lock
    that guards all of its state, and the requests seen, oldest first."""

    def __init__(self, user, password):
        self.user = user
        self.password = password
        self.lock = threading.RLock()
        self.requests = []
        self.seq = 0

    def record(self, entry):
        """Adds a request to the record, numbered and stamped; gives the entry back."""
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            entry["time"] = time.time()
            self.requests.append(entry)
            return entry

    def clear_requests(self):
        with self.lock:
            self.requests = []


# ---------------------------------------------------------------------------
# Listeners


class ReusableHTTPServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True


class Listener:
    """One server socket of a peer that can be closed (connections refused) and opened again.

    factory(listener) makes the socketserver; its handlers reach the listener
    as self.server.listener and the peer's state as listener.owner."""

    def __init__(self, owner, address, port, transport, factory):
        self.owner = owner
        self.address = address
        self.port = port
        self.transport = transport
        self.factory = factory
        self.server = None
        self.lock = threading.Lock()

    def start(self):
        with self.lock:
            if self.server is not None:
                return
            self.server = self.factory(self)
            self.server.listener = self
            threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    def stop(self):
        with self.lock:
            if self.server is None:
                return
            server = self.server
            self.server = None
        server.shutdown()
        server.server_close()


# ---------------------------------------------------------------------------
# The web services' side of HTTP

BODY_VARIANTS = {"no_data", "no_error", "odd_hex", "empty_hex", "non_hex", "upper_hex"}


def reply_body(hexdata, variant=None):
    """The web service's reply body for a frame, as it should be or spoiled by a variant."""
    if variant == "no_data":
        return '{"frame": "%s", "error": 0}' % hexdata
    if variant == "no_error":
        return '{"data": "%s"}' % hexdata
    if variant == "odd_hex":
        return '{"data": "%s", "error": 0}' % hexdata[:-1]
    if variant == "empty_hex":
        return '{"data": "", "error": 0}'
    if variant == "non_hex":
        return '{"data": "%s", "error": 0}' % ("zz" + hexdata[2:])
    if variant == "upper_hex":
        return '{"data": "%s", "error": 0}' % hexdata.upper()
    return '{"data": "%s", "error": 0}' % hexdata


class WebServiceHandler(http.server.BaseHTTPRequestHandler):
    """What the peers' web services have in common: HTTP/1.1, no access log,
    POST only. Other methods get 405 and are recorded with the listener's
    owner once answered."""

    protocol_version = "HTTP/1.1"
    server_version = "VirtualPos/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self._refuse_method()

    def do_PUT(self):
        self._refuse_method()

    def _refuse_method(self):
        listener = self.server.listener
        raw = b"method not allowed\n"
        write(self, response_head(self, 405, len(raw), "text/plain", {"Allow": "POST"}) + raw)
        listener.owner.record({"server": listener.address, "transport": "http", "method": self.command,
                               "path": self.path, "status": 405})

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def send_reply(self, status, body, content_type, extra=None, cut=False, chunks=None):
        """Writes one reply: whole; in pieces as a chunks fault says (chunks);
        or, with cut, the head and half of the body before the connection drops."""
        raw = body.encode("utf-8") if isinstance(body, str) else body
        head = response_head(self, status, len(raw), content_type, extra)
        if cut:
            write(self, head + raw[:max(1, len(raw) // 2)])
            close_connection(self)
        elif chunks is not None:
            write_chunks(lambda data: write(self, data), head + raw, chunks)
        else:
            write(self, head + raw)

    def admit(self, prefix, entry, finish):
        """The checks every web service makes first: the installation's Basic
        login (else 401) and a path under the service's prefix (else 404).
        finish(status, text, extra=headers) answers; False once it has."""
        peer = self.server.listener.owner
        if not basic_authorized(self.headers, peer.user, peer.password):
            entry["auth"] = False
            finish(401, "unauthorized\n", extra={"WWW-Authenticate": 'Basic realm="virtualPos"'})
            return False
        entry["auth"] = True
        if not self.path.startswith(prefix):
            finish(404, "not found\n")
            return False
        return True


def basic_authorized(headers, user, password):
    value = headers.get("Authorization", "")
    if not value.startswith("Basic "):
        return False
    try:
        decoded = base64.b64decode(value[6:].strip(), validate=True).decode("latin-1")
    except (ValueError, UnicodeDecodeError):
        return False
    return decoded == "%s:%s" % (user, password)


def response_head(handler, status, length, content_type, extra=None):
    head = "HTTP/1.1 %d %s\r\n" % (status, handler.responses.get(status, ("",))[0])
    head += "Content-Type: %s\r\nContent-Length: %d\r\n" % (content_type, length)
    for k, v in (extra or {}).items():
        head += "%s: %s\r\n" % (k, v)
    return (head + "\r\n").encode("ascii")


def write(handler, data):
    try:
        handler.wfile.write(data)
        handler.wfile.flush()
    except OSError:
        # The client gave up (after a delay, say); nothing to tell it.
        handler.close_connection = True


def write_chunks(write, data, fault):
    """Writes data in fault["count"] pieces (3) with fault["pause_ms"] between them (100)."""
    count = max(1, int(fault.get("count", 3)))
    pause = float(fault.get("pause_ms", 100)) / 1000.0
    step = max(1, -(-len(data) // count))
    for i in range(0, len(data), step):
        if i:
            time.sleep(pause)
        write(data[i:i + step])


def stay_silent(handler):
    """Keeps the connection open and says nothing until the client gives up."""
    handler.close_connection = True
    try:
        while handler.connection.recv(4096):
            pass
    except OSError:
        pass


def close_connection(handler):
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


# ---------------------------------------------------------------------------
# Control endpoint


class ControlHandler(http.server.BaseHTTPRequestHandler):
    """Control endpoint: JSON in, JSON out.

    The server's get_routes map a path to a function giving the answer; its
    post_routes map a path to a function of the request's JSON body (an answer
    of None is {"ok": true}). ValueError and its kin become a 400."""

    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def _reply(self, status, obj):
        raw = json.dumps(obj).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def do_GET(self):
        if self.path == "/ping":
            self._reply(200, {"ok": True})
            return
        route = self.server.get_routes.get(self.path)
        if route is None:
            self._reply(404, {"error": "no such endpoint"})
            return
        self._reply(200, route())

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw = self.rfile.read(length) if length > 0 else b""
        if self.path == "/quit":
            self._reply(200, {"ok": True})
            self.server.quit_signal.set()
            return
        route = self.server.post_routes.get(self.path)
        if route is None:
            self._reply(404, {"error": "no such endpoint"})
            return
        try:
            body = json.loads(raw.decode("utf-8")) if raw.strip() else {}
            answer = route(body)
        except (OSError, ValueError, KeyError, TypeError, AttributeError) as exc:
            self._reply(400, {"error": str(exc)})
            return
        self._reply(200, {"ok": True} if answer is None else answer)


def standard_post_routes(peer):
    """The control requests every peer answers alike: /faults (one or a list),
    /faults/clear, /scenario and /requests/clear."""

    def set_faults(body):
        for fault in (body if isinstance(body, list) else [body]):
            peer.set_fault(fault)

    return {
        "/faults": set_faults,
        "/faults/clear": lambda _: peer.clear_faults(),
        "/scenario": peer.load_scenario,
        "/requests/clear": lambda _: peer.clear_requests(),
    }


def parse_control(text, default_host, default_port):
    """(host, port) of a --control option, None for "off"; ValueError off loopback."""
    if text == "off":
        return None
    host, port = default_host, default_port
    if text:
        host, _, port_text = text.rpartition(":")
        port = int(port_text)
    if not loopback(host):
        raise ValueError("control endpoint must be on loopback")
    return host, port


def serve_control(address, get_routes, post_routes, quit_signal):
    control = ReusableHTTPServer(address, ControlHandler)
    control.get_routes = get_routes
    control.post_routes = post_routes
    control.quit_signal = quit_signal
    threading.Thread(target=control.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    return control


class QuitSignal:
    """What tells the peer to end: SIGTERM, SIGINT or POST /quit.

    A signal's handler runs on the main thread between two of its steps, also
    inside another handler: one that took a lock (setting a threading.Event
    does) would wait for ever on itself when a second signal came while the
    first handler held it, and a peer gets two at once when its whole process
    group is signalled (Ctrl-C, timeout) and its starter ends with it. So the
    handlers do nothing: for each signal the interpreter writes a byte into a
    pipe (signal.set_wakeup_fd), POST /quit writes one as well, and the main
    thread waits for the first byte."""

    def __init__(self):
        self._read, self._write = os.pipe()
        os.set_blocking(self._write, False)

    def set(self):
        """Asks the peer to end; from any thread, taking no lock."""
        try:
            os.write(self._write, b"q")
        except BlockingIOError:
            pass  # the pipe is full of such requests already

    def install(self):
        """From the main thread: SIGTERM and SIGINT ask the peer to end."""
        signal.set_wakeup_fd(self._write, warn_on_full_buffer=False)
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, lambda *_: None)

    def wait(self):
        os.read(self._read, 1)


def run_until_quit(ready_line, quit_signal, listeners, control):
    """Prints the ready line, waits for SIGTERM, SIGINT or POST /quit, then closes everything."""
    quit_signal.install()
    sys.stdout.write(ready_line + "\n")
    sys.stdout.flush()
    quit_signal.wait()
    for listener in listeners:
        listener.stop()
    if control is not None:
        control.shutdown()
        control.server_close()
