"""A loopback TCP server that handles each connection on its own thread and,
when stopped, closes every socket it holds and joins every thread."""
import select
import socket
import threading

from . import ports


class Listener:
    def __init__(self):
        self.stopped = threading.Event()
        self._lock = threading.Lock()
        self._sockets = []
        self._threads = []
        self._listening = []
        self.port = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, port=0):
        """Listens on `port` (0: a free one)."""
        self._listening = ports.listen(port)
        self.port = self._listening[0].getsockname()[1]
        self._spawn(self._accept_loop)
        return self

    def stop(self):
        self.stopped.set()
        with self._lock:
            sockets = list(self._sockets) + list(self._listening)
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        while True:
            with self._lock:
                threads = [t for t in self._threads if t.is_alive()]
            if not threads:
                break
            for t in threads:
                t.join(timeout=10)

    def track(self, s):
        """Closes `s` on stop as well."""
        with self._lock:
            self._sockets.append(s)
        return s

    def handle(self, connection):
        raise NotImplementedError

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads.append(thread)
        thread.start()

    def _accept_loop(self):
        while not self.stopped.is_set():
            try:
                ready, _, _ = select.select(self._listening, [], [], 0.1)
            except (OSError, ValueError):
                return
            for listening in ready:
                try:
                    connection, _ = listening.accept()
                except OSError:
                    continue
                self.track(connection)
                self._spawn(self._run, connection)

    def _run(self, connection):
        try:
            self.handle(connection)
        except OSError:
            pass
        finally:
            connection.close()
