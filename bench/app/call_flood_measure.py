#!/usr/bin/env python3
"""Measures the desktop program while a call socket floods it.

Run under Xvfb, with the program of the optimised tree:

    xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/app/call_flood_measure.py build-release/bin/tarnwell

A loopback study service on one port answers the sign-in and, on a WebSocket upgrade to /call, sends
text messages as fast as the connection takes them. The script drives the start page with synthetic
clicks and key presses (XTest), as a user would: init_api with the service's address, sign_in, optionally a
listener for call-ws-message, then call_ws_open. During the flood it samples VmRSS of the program and
of its web view processes from /proc every second, and three times calls call_ws_open again with one
click, timing it until the service sees the new socket's handshake.
"""
import argparse
import base64
import ctypes
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time

APP_FOLDER = "com.tarnwell.desktop"


def serve_loopback(serve):
    """Listens on a free loopback port and answers each connection's request with `serve(conn, method,
    target, headers, body)` on a thread of its own; answers the port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def answer(conn):
        request = read_request(conn)
        if request is not None:
            serve(conn, *request)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=answer, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def read_request(conn):
    """The request on a connection: method, target, headers (names in lower case) and body; None when
    the connection closes first."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {k.strip().lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    while len(body) < int(headers.get("content-length", "0")):
        body += conn.recv(65536)
    return method, target, headers, body


class Service:
    """The loopback study service: sign-in, and a call socket that floods."""

    def __init__(self, message_bytes):
        self.message = b"m" * message_bytes
        self.sent = 0
        self.requests = []
        self.flooding = threading.Event()
        self.stop = threading.Event()
        self.port = serve_loopback(self.serve)

    def serve(self, conn, method, target, headers, _body):
        self.requests.append((time.monotonic(), method, target))
        if headers.get("upgrade", "").lower() == "websocket" and target.startswith("/call"):
            return self.flood(conn, headers["sec-websocket-key"])
        if method == "POST" and target == "/auth/sign-in":
            body = json.dumps({"accessToken": "access-1", "refreshToken": "refresh-1",
                               "user": {"id": "u1", "email": "u@example.org", "createdAt": "2026-01-01T00:00:00Z"}})
            return self.answer(conn, "200 OK", body)
        self.answer(conn, "404 Not Found", json.dumps({"error": {"message": "not here"}}))

    @staticmethod
    def answer(conn, status, body):
        data = body.encode()
        conn.sendall(f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\nContent-Length: {len(data)}\r\n"
                     f"Connection: close\r\n\r\n".encode() + data)
        conn.close()

    def flood(self, conn, key):
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        size = len(self.message)
        if size < 126:
            header = bytes([0x81, size])
        elif size < 65536:
            header = bytes([0x81, 126]) + size.to_bytes(2, "big")
        else:
            header = bytes([0x81, 127]) + size.to_bytes(8, "big")
        frame = header + self.message
        batch = frame * max(1, 65536 // len(frame))
        per_batch = len(batch) // len(frame)
        self.flooding.set()
        try:
            while not self.stop.is_set():
                conn.sendall(batch)
                self.sent += per_batch
        except OSError:
            pass
        conn.close()


class Keyboard:
    """Synthetic pointer and key events through XTest."""

    KEYSYMS = {"Control_L": 0xFFE3, "Shift_L": 0xFFE1}

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display: run under xvfb-run")

    def key(self, keysym, shift=False, control=False):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        held = [self.KEYSYMS[name] for name, on in (("Shift_L", shift), ("Control_L", control)) if on]
        for modifier in held:
            self.xtst.XTestFakeKeyEvent(self.display, self.x11.XKeysymToKeycode(self.display, modifier), 1, 0)
        # Paced as a quick typist: keys sent faster than this are partly lost on the way to the page.
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 20)
        for modifier in reversed(held):
            self.xtst.XTestFakeKeyEvent(self.display, self.x11.XKeysymToKeycode(self.display, modifier), 0, 20)
        self.x11.XFlush(self.display)
        time.sleep(0.06)

    def type(self, text):
        for c in text:
            keysym = ord(c)  # printable ASCII keysyms are their code points
            code = self.x11.XKeysymToKeycode(self.display, keysym)
            self.key(keysym, shift=self.x11.XkbKeycodeToKeysym(self.display, code, 0, 0) != keysym)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.05)


class StartPage:
    """The start page's two forms, reached by clicking where the page lays them out (1100 by 720)."""

    COMMAND, ARGS, CALL = (550, 257), (550, 335), (212, 395)
    EVENT, LISTEN = (550, 575), (219, 617)  # until a reply above them takes room: listen first

    def __init__(self, keyboard, origin):
        self.keyboard = keyboard
        self.origin = origin

    def click(self, spot):
        self.keyboard.click(self.origin[0] + spot[0], self.origin[1] + spot[1])

    def fill(self, spot, text):
        self.click(spot)
        self.keyboard.key(ord("a"), control=True)
        self.keyboard.type(text)

    def prepare(self, command, args):
        self.fill(self.COMMAND, command)
        self.fill(self.ARGS, json.dumps(args))

    def submit(self):
        """Answers the moment of the click that submits the call form."""
        submitted = time.monotonic()
        self.click(self.CALL)
        return submitted

    def call(self, command, args):
        self.prepare(command, args)
        return self.submit()

    def listen(self, event):
        self.fill(self.EVENT, event)
        self.click(self.LISTEN)


def main_window_origin(timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for line in tree.splitlines():
            match = re.search(r'"Tarnwell".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
            if match and int(match.group(1)) >= 900:
                info = subprocess.run(["xwininfo", "-id", line.split()[0]], capture_output=True, text=True).stdout
                if "IsViewable" in info:
                    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
                    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
                    return x, y
        time.sleep(0.2)
    raise SystemExit("the main window did not appear")


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(entry))
            except OSError:
                pass
    return out


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def wait_for_change(path, before, timeout):
    """The moment the file's text is no longer `before` (a key lost on the way changes the address
    the page sends, not whether init_api answers)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if read_text(path) not in (before, None):
            return time.monotonic()
        time.sleep(0.005)
    return None


def probe_reopen(page, service):
    """The call form still holds call_ws_open: one click calls it again (typed keys are sometimes lost
    on their way to the page, a click is not), timed until the service sees the new socket's
    handshake. The new socket replaces the flooding one and floods in turn; the one replaced is
    closed, and what it still receives is read and dropped by the closing handshake."""
    openings = sum(1 for r in service.requests if r[2].startswith("/call"))
    submitted = page.submit()
    end = submitted + 30
    while time.monotonic() < end:
        seen = [r[0] for r in service.requests if r[2].startswith("/call")]
        if len(seen) > openings:
            latency = seen[openings] - submitted
            print(f"      call_ws_open answered in {latency * 1000:.0f} ms", flush=True)
            return latency
        time.sleep(0.005)
    print("      call_ws_open not answered within 30 s", flush=True)
    return None


def start_program(path, prefix):
    """Starts the program with data folders of its own; answers the process and the folder holding
    them and its error output."""
    root = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, APPDATA=os.path.join(root, "roaming"), LOCALAPPDATA=os.path.join(root, "local"),
               HOME=root)
    stderr = open(os.path.join(root, "stderr.txt"), "w")
    return subprocess.Popen([path], env=env, stdout=subprocess.DEVNULL, stderr=stderr), root


def stop_program(program, root):
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
    print(f"program output: {os.path.join(root, 'stderr.txt')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--message-bytes", type=int, default=1024)
    parser.add_argument("--no-listener", action="store_true", help="the page does not listen to call-ws-message")
    options = parser.parse_args()

    service = Service(options.message_bytes)
    base = f"http://127.0.0.1:{service.port}"
    program, root = start_program(options.program, "tw-call-flood-")
    api_base = os.path.join(root, "roaming", APP_FOLDER, "api-base")
    try:
        page = StartPage(Keyboard(), main_window_origin())
        time.sleep(3)  # the page's script starts after the window shows
        if not options.no_listener:
            page.listen("call-ws-message")
        page.call("init_api", {"baseUrl": base})
        if wait_for_change(api_base, None, 20) is None or read_text(api_base) != base:
            raise SystemExit("init_api did not answer: the page cannot be driven")
        page.call("sign_in", {"identifier": "u@example.org", "password": "pw"})
        end = time.monotonic() + 20
        while not any(r[2] == "/auth/sign-in" for r in service.requests) and time.monotonic() < end:
            time.sleep(0.05)
        time.sleep(1)
        processes = [program.pid] + children(program.pid)
        print(f"before: host {rss_kib(program.pid) / 1024:.0f} MiB, web view processes "
              f"{sum(rss_kib(p) for p in processes[1:]) / 1024:.0f} MiB")
        page.call("call_ws_open", {"wsPath": "/call", "docs": []})
        if not service.flooding.wait(20):
            raise SystemExit(f"call_ws_open did not open the call socket; requests: {service.requests}")
        started = time.monotonic()
        host_peak = web_peak = 0
        probes = iter([options.seconds * k // 4 for k in (1, 2, 3)])
        next_probe = next(probes, None)
        latencies = []
        for second in range(1, options.seconds + 1):
            while time.monotonic() < started + second:
                time.sleep(0.01)
            processes = [program.pid] + children(program.pid)
            host, web = rss_kib(program.pid), sum(rss_kib(p) for p in processes[1:])
            host_peak, web_peak = max(host_peak, host), max(web_peak, web)
            print(f"{second:3d} s  host {host / 1024:7.1f} MiB  web view processes {web / 1024:7.1f} MiB  "
                  f"messages sent {service.sent}", flush=True)
            if second == next_probe:
                latency = probe_reopen(page, service)
                latencies.append(latency)
                next_probe = next(probes, None)
        elapsed = time.monotonic() - started
        print(f"peak: host {host_peak / 1024:.1f} MiB, web view processes {web_peak / 1024:.1f} MiB; "
              f"{service.sent} messages of {options.message_bytes} bytes sent in {elapsed:.0f} s "
              f"({service.sent * options.message_bytes / elapsed / 1e6:.1f} MB/s); command latencies (ms): "
              + ", ".join("never" if l is None else f"{l * 1000:.0f}" for l in latencies))
    finally:
        service.stop.set()
        stop_program(program, root)


if __name__ == "__main__":
    main()
