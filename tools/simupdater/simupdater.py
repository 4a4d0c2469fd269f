#!/usr/bin/env python3
"""Simulated update server for the tests and the demo.

Answers the update protocol in UDP datagrams (port 19000 of the first update
host) and through the update web service (port 80 of both update hosts,
"/virtualPos/rest/updateAPP/"), offers the updates found in a catalogue
folder, takes result reports and file uploads, and fails on demand. A small
HTTP control endpoint changes faults and reads the state while it runs. See
README.md.

This file is the entry point: the command line, the wiring and the control
endpoint. The rest lives beside it:
  codec.py       the frames: wire constants, request parsing, reply encoding, CRCs
  catalogue.py   the folder of update files offered
  server.py      the state both transports share and the answer to each command
  faults.py      the fault switches: their check, which a request takes, what they change
  datagrams.py   the UDP transport
  webservice.py  the web-service transport
  requestlog.py  the log line of each request
and what every simulated peer shares is in ../simpeer/simpeer.py.

Only the Python standard library is used; the frame and payload codec is
written from the wire layout, independently of the program's classes.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simpeer"))
import simpeer  # noqa: E402  (shared with the other simulated peers)
import webservice  # noqa: E402
from codec import Codec  # noqa: E402
from datagrams import UdpListener  # noqa: E402
from requestlog import log  # noqa: E402
from server import Server  # noqa: E402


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
        for a in http_hosts:
            server.listeners[(a, "http")] = webservice.listener(server, a, args.http_port)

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

    quit_signal = simpeer.QuitSignal()
    control = None
    try:
        with server.lock:
            server.started = True
        server.apply_listener_states()
        address = simpeer.parse_control(args.control, udp_host, 19901)
        if address is not None:
            control = simpeer.serve_control(address, *control_routes(server), quit_signal)
    except (OSError, ValueError) as exc:
        log("cannot listen: %s" % exc)
        return 1

    simpeer.run_until_quit("simupdater: ready %s" % " ".join(server.state()["servers"]), quit_signal,
                           server.listeners.values(), control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
