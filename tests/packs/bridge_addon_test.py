#!/usr/bin/python3
# The Blender pack's bridge add-on under the stand-in `bpy` of bridge_harness.py, driven by calling
# its timer callback as Blender's main thread would: whatever connects to the port, the callback
# never waits on a client, so Blender's interface never freezes.
#   bridge_addon_test.py ADDON_FOLDER
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_harness  # noqa: E402

ADDON_FOLDER = None
# Bounds on waiting for something that should happen at once; they only end a test that fails.
LIMIT_SECONDS = 10


class BridgeAddon(unittest.TestCase):
    def setUp(self):
        self.bridge, _bpy = bridge_harness.load_addon(ADDON_FOLDER)
        self.bridge.register()
        self.addCleanup(self.bridge.unregister)
        self.port = self.bridge._server.getsockname()[1]
        self.sockets = []

    def tearDown(self):
        for sock in self.sockets:
            sock.close()

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        self.sockets.append(sock)
        return sock

    def tick(self):
        self.assertEqual(self.bridge._poll(), self.bridge.POLL_SECONDS)

    def tick_until(self, condition):
        deadline = time.monotonic() + LIMIT_SECONDS
        while not condition():
            self.assertLess(time.monotonic(), deadline, "the condition never held")
            self.tick()
            time.sleep(0.01)

    @staticmethod
    def closed_without_reply(sock):
        sock.setblocking(False)
        try:
            return sock.recv(1) == b""
        except BlockingIOError:
            return False

    def test_a_silent_client_does_not_hold_the_timer_callback(self):
        # A client that connects and sends nothing, with all the time in the world to do so.
        self.bridge.CLIENT_SECONDS = 3600
        self.connect()
        time.sleep(0.05)  # let the connection reach the listening queue
        ticked = threading.Thread(target=self.bridge._poll, daemon=True)
        ticked.start()
        ticked.join(LIMIT_SECONDS)
        self.assertFalse(ticked.is_alive(), "the timer callback waited on a silent client")

    def test_a_query_is_answered_while_silent_clients_wait(self):
        self.bridge.CLIENT_SECONDS = 3600
        silent = [self.connect() for _ in range(3)]
        self.tick_until(lambda: len(self.bridge._clients.get_map()) == 3)
        asking = self.connect()
        asking.sendall(b'{"q":"state"}\n')
        received = bytearray()
        asking.setblocking(False)

        def answered():
            try:
                received.extend(asking.recv(65536))
            except BlockingIOError:
                pass
            return received.endswith(b"\n")

        self.tick_until(answered)
        reply = json.loads(received)
        self.assertEqual((reply["bridge_version"], reply["blender"]), (2, "3.4.1"))
        self.assertFalse(any(self.closed_without_reply(sock) for sock in silent))

    def test_silent_clients_hold_a_few_places_until_their_deadline(self):
        self.bridge.CLIENT_SECONDS = 3600
        places = self.bridge.CLIENT_PLACES
        flood = []
        for _ in range(places + 12):
            flood.append(self.connect())  # in the listening queue once connected
            self.tick()
        # Newcomers beyond the places closed the clients that had waited longest, at once.
        self.tick_until(lambda: sum(self.closed_without_reply(sock) for sock in flood) == 12)
        self.assertEqual(len(self.bridge._clients.get_map()), places)
        self.assertEqual([self.closed_without_reply(sock) for sock in flood[-places:]], [False] * places)

        # The rest are closed, without a reply, once their deadline has passed.
        for key in self.bridge._clients.get_map().values():
            key.data.deadline = time.monotonic()
        self.tick()
        self.tick_until(lambda: all(self.closed_without_reply(sock) for sock in flood[-places:]))
        self.assertEqual(len(self.bridge._clients.get_map()), 0)

    def test_a_request_that_comes_in_pieces_is_answered_whole(self):
        asking = self.connect()
        asking.sendall(b'{"q":')
        self.tick()
        asking.sendall(b'"nothing"}\n')
        asking.settimeout(LIMIT_SECONDS)
        received = bytearray()
        self.tick_until(lambda: len(self.bridge._clients.get_map()) == 0)
        while not received.endswith(b"\n"):
            chunk = asking.recv(65536)
            self.assertTrue(chunk)
            received.extend(chunk)
        self.assertEqual(json.loads(received), {"error": "unknown query"})

    def reply_of(self, sock):
        """Ticks until the bridge has closed the connection; what it sent before that."""
        sock.setblocking(False)
        received = bytearray()
        ended = []

        def closed():
            try:
                chunk = sock.recv(65536)
            except BlockingIOError:
                return False
            except OSError:
                chunk = b""
            received.extend(chunk)
            if not chunk:
                ended.append(True)
            return bool(ended)

        self.tick_until(closed)
        return bytes(received)

    def test_whatever_one_client_sends_or_does_the_others_are_still_served(self):
        # Each case: what the bad client sends, how its socket misbehaves, and the reply it gets
        # (None: closed without one).
        unknown = json.dumps({"error": "unknown query"}).encode() + b"\n"
        cases = [
            ("deeply nested JSON", b"[" * 3000 + b"\n", None, unknown),
            ("a huge number", b"9" * 4000 + b"\n", None, unknown),
            ("a huge number as the query", b'{"q":1' + b"0" * 4000 + b".5}\n", None, unknown),
            ("a socket whose read raises", b'{"q":"state"}\n', "recv", None),
            ("a socket whose write raises", b'{"q":"state"}\n', "send", None),
        ]
        for name, request, raising, expected in cases:
            with self.subTest(name):
                if raising:
                    self.raise_on(raising)
                bad = self.connect()
                bad.sendall(request)
                self.tick()
                self.tick_until(lambda: len(self.bridge._clients.get_map()) == 0)
                good = self.connect()
                good.sendall(b'{"q":"state"}\n')
                reply = json.loads(self.reply_of(good))
                self.assertEqual((reply["bridge_version"], reply["blender"]), (2, "3.4.1"))
                got = self.reply_of(bad)
                if expected is None:
                    self.assertEqual(got, b"")
                else:
                    self.assertEqual(got, expected)

    def raise_on(self, method):
        """The next connection the bridge accepts is one whose `method` raises something other than
        OSError, as no real socket does."""
        bridge = self.bridge

        class Raising:
            def __init__(self, sock):
                self.sock = sock

            def __getattr__(self, name):
                if name == method:
                    def fail(*_args):
                        raise RuntimeError("the client's socket misbehaved")
                    return fail
                return getattr(self.sock, name)

        class Accepting:
            def __init__(self, server):
                self.server = server

            def accept(self):
                sock, address = self.server.accept()
                bridge._server = self.server
                return Raising(sock), address

            def __getattr__(self, name):
                return getattr(self.server, name)

        bridge._server = Accepting(bridge._server)


if __name__ == "__main__":
    ADDON_FOLDER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
