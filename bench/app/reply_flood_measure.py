#!/usr/bin/env python3
"""Measures the desktop program while the study service sends many large replies or streams at once.

Run under Xvfb, with the program of the optimised tree:

    xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/app/reply_flood_measure.py build-release/bin/tarnwell replies
    xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/app/reply_flood_measure.py build-release/bin/tarnwell streams

The start page is driven as call_flood_measure.py beside it drives it (synthetic clicks and keys
through XTest, one click on the call form calling its command again).

replies: the page calls list_activity --count times. A loopback study service holds every request
until all have arrived, then answers them at once, each with --body-bytes of the --shape chosen
("[{},{},...]" or one-member objects). --probe-after seconds later (0.3) the page calls greet, timed from the click until the
page shows its answer (the reply area's pixels as they were after an earlier greet).

streams: the page listens to writer-token and calls writer_stream --count times; the service holds
the streams until the calls have been made, then answers each with an event stream of "token" records of --record-bytes, sent as fast as the connection takes
them.

In both, the VmRSS of the program and of its web view processes is sampled every 0.1 s for --seconds
and the peaks printed.
"""
import argparse
import ctypes
import hashlib
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from call_flood_measure import (APP_FOLDER, Keyboard, StartPage, children, main_window_origin,  # noqa: E402
                                read_text, rss_kib, serve_loopback, start_program, stop_program,
                                wait_for_change)


def list_body(shape, size):
    element = {"empty": b"{}", "members": b'{"k":123456}'}[shape]
    count = max(1, (size - 1) // (len(element) + 1))
    return b"[" + b",".join([element] * count) + b"]"


class Service:
    """The loopback study service: held list replies, and event streams that send without end."""

    def __init__(self, body, record_bytes):
        self.body = body
        self.record = b"event: token\ndata: " + json.dumps({"delta": "x" * record_bytes}).encode() + b"\n\n"
        self.lock = threading.Lock()
        self.lists = self.lists_answered = self.streams = 0
        self.records_sent = 0
        self.release = threading.Event()
        self.stop = threading.Event()
        self.port = serve_loopback(self.serve)

    def serve(self, conn, method, target, _headers, _body):
        try:
            if method == "GET" and target == "/activity":
                with self.lock:
                    self.lists += 1
                self.release.wait()
                self.answer(conn, self.body)
                with self.lock:
                    self.lists_answered += 1
            elif method == "POST" and target.endswith("/writer/stream"):
                self.stream(conn)
            else:
                self.answer(conn, b'{"error":{"message":"not here"}}', "404 Not Found")
        except OSError:
            pass
        conn.close()

    @staticmethod
    def answer(conn, body, status="200 OK"):
        conn.sendall(f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n"
                     f"Connection: close\r\n\r\n".encode() + body)

    def stream(self, conn):
        with self.lock:
            self.streams += 1
        self.release.wait()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")
        while not self.stop.is_set():
            conn.sendall(self.record)
            with self.lock:
                self.records_sent += 1


class Screen:
    """Pixels of the root window through Xlib, hashed."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(self.XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def digest(self, x, y, width, height):
        image = self.x11.XGetImage(self.display, self.root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height)
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return hashlib.sha1(data).hexdigest()


class Sampler:
    """VmRSS of the program and its web view processes, every 0.1 s, on a thread of its own."""

    def __init__(self, pid):
        self.pid = pid
        self.host_peak = self.web_peak = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            host = rss_kib(self.pid)
            web = sum(rss_kib(p) for p in children(self.pid))
            self.host_peak, self.web_peak = max(self.host_peak, host), max(self.web_peak, web)
            time.sleep(0.1)

    def now(self):
        return rss_kib(self.pid) / 1024, sum(rss_kib(p) for p in children(self.pid)) / 1024


REPLY_AREA = (186, 430, 400, 22)  # the first line of the reply, below the call form, from the window's corner


def greet_latency(page, screen, origin, greeted):
    area = (origin[0] + REPLY_AREA[0], origin[1] + REPLY_AREA[1], REPLY_AREA[2], REPLY_AREA[3])
    submitted = page.submit()
    while time.monotonic() < submitted + 60:
        if screen.digest(*area) == greeted:
            return time.monotonic() - submitted
        time.sleep(0.005)
    return None


def measure_replies(options, page, screen, origin, service, sampler):
    area = (origin[0] + REPLY_AREA[0], origin[1] + REPLY_AREA[1], REPLY_AREA[2], REPLY_AREA[3])
    page.call("greet", {"name": "x"})
    time.sleep(1.5)
    greeted = screen.digest(*area)
    page.prepare("list_activity", {})
    for _ in range(options.count):
        page.submit()
        time.sleep(0.1)
    end = time.monotonic() + 20
    while service.lists < options.count and time.monotonic() < end:
        time.sleep(0.05)
    print(f"{service.lists} list requests held", flush=True)
    page.prepare("greet", {"name": "x"})
    service.release.set()
    released = time.monotonic()
    time.sleep(options.probe_after)
    latency = greet_latency(page, screen, origin, greeted)
    print("greet answered " + ("never" if latency is None else f"in {latency * 1000:.0f} ms")
          + f", {time.monotonic() - released:.1f} s after the replies were released", flush=True)
    report_until(options, service, sampler, released)


def measure_streams(options, page, service, sampler):
    if not options.no_listener:
        page.listen("writer-token")
    page.prepare("writer_stream", {"streamId": "s", "moduleId": "m", "action": "a", "text": "t"})
    for _ in range(options.count):
        page.submit()
        time.sleep(0.1)
    time.sleep(2)
    print(f"{service.streams} streams requested", flush=True)
    service.release.set()
    report_until(options, service, sampler, time.monotonic())


def report_until(options, service, sampler, started):
    for second in range(1, options.seconds + 1):
        while time.monotonic() < started + second:
            time.sleep(0.01)
        host, web = sampler.now()
        print(f"{second:3d} s  host {host:7.1f} MiB  web view processes {web:7.1f} MiB  lists answered "
              f"{service.lists_answered}  streams {service.streams}  records sent {service.records_sent}", flush=True)
    print(f"peak: host {sampler.host_peak / 1024:.1f} MiB, web view processes {sampler.web_peak / 1024:.1f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("mode", choices=["replies", "streams"])
    parser.add_argument("--count", type=int, default=8)
    parser.add_argument("--shape", choices=["empty", "members"], default="empty")
    parser.add_argument("--body-bytes", type=int, default=12_600_000)
    parser.add_argument("--record-bytes", type=int, default=16 << 20)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--probe-after", type=float, default=0.3, help="replies: seconds from the release to greet")
    parser.add_argument("--no-listener", action="store_true", help="streams: the page does not listen to writer-token")
    options = parser.parse_args()

    body = list_body(options.shape, options.body_bytes) if options.mode == "replies" else b""
    # A record's data, the line "data: ..." with its JSON text, stays within the reader's 16 MiB.
    service = Service(body, options.record_bytes - 64)
    base = f"http://127.0.0.1:{service.port}"
    program, root = start_program(options.program, "tw-reply-flood-")
    api_base = os.path.join(root, "roaming", APP_FOLDER, "api-base")
    try:
        origin = main_window_origin()
        page = StartPage(Keyboard(), origin)
        time.sleep(3)  # the page's script starts after the window shows
        page.call("init_api", {"baseUrl": base})
        if wait_for_change(api_base, None, 20) is None or read_text(api_base) != base:
            raise SystemExit("init_api did not answer: the page cannot be driven")
        host, web = rss_kib(program.pid) / 1024, sum(rss_kib(p) for p in children(program.pid)) / 1024
        print(f"before: host {host:.0f} MiB, web view processes {web:.0f} MiB", flush=True)
        sampler = Sampler(program.pid)
        if options.mode == "replies":
            print(f"{options.count} replies of {len(body)} bytes ({options.shape})", flush=True)
            measure_replies(options, page, Screen(), origin, service, sampler)
        else:
            print(f"{options.count} streams of {options.record_bytes}-byte records", flush=True)
            measure_streams(options, page, service, sampler)
        sampler.stop.set()
    finally:
        service.stop.set()
        service.release.set()
        stop_program(program, root)


if __name__ == "__main__":
    main()
