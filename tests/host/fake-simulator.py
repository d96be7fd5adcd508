"""Stands in for a device simulator: listens on a Unix socket of its own and runs the page
command with QUORIN_SIMULATOR naming it; exits with the command's status.
    fake-simulator.py COMMAND...
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

REPLIES = {
    "plug": b"ok\n",
    "server": b"ok http://127.0.0.1:8080/\n",
    "unplug": b"error no device is plugged in\n",
    "refuse": b"error\n",
    "mumble": b"what?\n",
    "hangup": b"",
    "eof": b"ok last words",
    "big": b"ok " + b"x" * 70000 + b"\n",
}


def reply(command):
    if command.startswith("echo "):
        return b"ok " + command[5:].encode() + b"\n"
    return REPLIES.get(command, b"error unknown command\n")


def answer(conn):
    data = b""
    while not data.endswith(b"\n"):
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    conn.sendall(reply(data[:-1].decode()))


def serve(listener):
    while True:
        conn, _ = listener.accept()
        with conn:
            try:
                answer(conn)
            except OSError:
                pass  # the page stopped reading (a reply too long for it)


def main():
    folder = tempfile.mkdtemp()
    try:
        path = os.path.join(folder, "simulator.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(4)
        threading.Thread(target=serve, args=(listener,), daemon=True).start()
        env = dict(os.environ, QUORIN_SIMULATOR=path)
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
