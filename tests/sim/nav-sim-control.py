"""The simulated navigation device as a page's command sees it: nav-sim's control requests
and their replies, the volumes mounted only while the device is plugged in, files kept
across a pull and a plug, and what --keep copies out at the end.

Run as nav-sim's command: nav-sim --keep DIR -- python3 nav-sim-control.py
"""
import os
import socket
import sys


def ask(request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.environ["QUORIN_SIMULATOR"])
        s.sendall(request.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply.decode().rstrip("\n")


def mounted():
    """Where the mount table has the device's volumes, below nav-sim's media folder (a
    pulled device's volumes wait elsewhere, out of sight, for the next plug)."""
    with open("/proc/self/mounts") as table:
        points = [line.split()[1] for line in table if line.startswith(("/dev/sdx1 ", "/dev/sdy1 "))]
    return sorted(p for p in points if p.startswith(folder + "/media/"))


failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: %r, expected %r" % (what, got, wanted))


folder = os.path.dirname(os.environ["QUORIN_SIMULATOR"])
system, data = folder + "/media/NAV-SYSTEM", folder + "/media/NAV-DATA"
expect("mounted at the start", mounted(), [data, system])
with open(system + "/device.xml") as f:
    expect("device.xml", "<model>Navigator 5</model>" in f.read(), True)
expect("user.xml", os.path.exists(data + "/user.xml"), True)
with open(data + "/note.txt", "w") as f:
    f.write("kept")

for request, reply in [
    ("plug", "error the device is plugged in already"),
    ("unplug", "ok"),
    ("unplug", "error the device is not plugged in"),
    ("server", "error no download server (nav-sim --serve DIR)"),
    ("eject now", "error unknown request: eject now"),
]:
    expect(request, ask(request), reply)
expect("mounted after unplugging", mounted(), [])
expect("the data volume's folder while unplugged", os.listdir(data), [])

expect("plug", ask("plug"), "ok")
expect("mounted after plugging", mounted(), [data, system])
with open(data + "/note.txt") as f:
    expect("a file across a pull and a plug", f.read(), "kept")

if failures:
    print("\n".join(failures))
    sys.exit(1)
