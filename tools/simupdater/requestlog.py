"""The simulated update server's log: one line on standard error for each request.

Frames appear in hexadecimal; the web service's login never does.
"""

import sys


def log(text):
    sys.stderr.write("simupdater: %s\n" % text)
    sys.stderr.flush()


def describe(entry):
    """One request of the record as its log line: transport, server, peer, command, frame, reply, faults, note."""
    req = entry.get("request")
    what = ("%s #%d" % (req["command_name"], req["NroSecFrame"])) if req else "?"
    faults = " [%s]" % ",".join(entry["faults"]) if entry.get("faults") else ""
    note = " (%s)" % entry["note"] if entry.get("note") else ""
    reply = entry.get("reply") or "no reply"
    return "%s %s <- %s %s %s -> %s%s%s" % (entry["transport"], entry["server"], entry.get("peer", "?"), what,
                                           entry.get("frame", ""), reply, faults, note)

