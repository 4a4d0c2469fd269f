"""The simulated update server's datagram transport.

One socket on the datagram host and port: each datagram in is one request
frame, answered with one reply frame to the sender's address and port (or as
the faults taken say: late, in two datagrams, from another port, not at all).
Stopping the listener closes the socket, so that the port is unreachable.
"""

import select
import socket
import threading
import traceback

from requestlog import describe, log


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
