"""A loopback TCP forwarder whose target can be switched while the portal runs.

One portal's URL points here, so a signed-in session can meet a backend that changes
under it: the sample-data service, one with an unknown CA, one whose certificate names
another host, or a "black hole" that accepts and never says anything.
"""

import select
import socket
import threading

BLACKHOLE = None


class Proxy:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(256)
        self.port = self.listener.getsockname()[1]
        self.target = BLACKHOLE
        self.lock = threading.Lock()
        self.open = set()
        self.stopped = False
        threading.Thread(target=self._accept_loop, daemon=True).start()

    def switch(self, target):
        """Forward new connections to (host, port), or hold them silently with BLACKHOLE.
        Connections made before the switch are cut, so a kept connection cannot bypass it."""
        with self.lock:
            self.target = target
            old, self.open = self.open, set()
        for s in old:
            _close(s)

    def stop(self):
        self.stopped = True
        _close(self.listener)
        self.switch(BLACKHOLE)

    def _accept_loop(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                target = self.target
                self.open.add(client)
            if target is not BLACKHOLE:
                threading.Thread(target=self._pump, args=(client, target), daemon=True).start()

    def _pump(self, client, target):
        try:
            upstream = socket.create_connection(target, timeout=5)
        except OSError:
            _close(client)
            return
        with self.lock:
            self.open.add(upstream)
        pair = {client: upstream, upstream: client}
        try:
            while True:
                ready, _, _ = select.select(list(pair), [], [], 60)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    pair[s].sendall(data)
        except (OSError, ValueError):
            pass
        finally:
            _close(client)
            _close(upstream)


def _close(s):
    try:
        s.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        s.close()
    except OSError:
        pass
