"""A plain-HTTP CONNECT proxy on loopback that records each tunnel's target.
It tunnels only to loopback addresses and refuses everything else.

    with ConnectProxy() as proxy:
        env["https_proxy"] = proxy.url
        ...
        proxy.tunnels   # ["127.0.0.1:PORT", ...]

`refuse` is a status line ("407 Proxy Authentication Required") the proxy
answers every CONNECT with instead of tunnelling.
"""
import select
import socket

from .listener import Listener

_LOOPBACK = {"127.0.0.1", "localhost", "[::1]", "::1"}


class ConnectProxy(Listener):
    def __init__(self, refuse=None):
        super().__init__()
        self.tunnels = []
        self.refuse = refuse

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def handle(self, client):
        client.settimeout(10)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = client.recv(4096)
            if not chunk or len(request) > 65536:
                return
            request += chunk
        head, _, rest = request.partition(b"\r\n\r\n")
        parts = head.split(b"\r\n", 1)[0].decode("ascii", "replace").split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = parts[1]
        host, _, port = target.rpartition(":")
        self.tunnels.append(target)
        if self.refuse:
            client.sendall(f"HTTP/1.1 {self.refuse}\r\nProxy-Authenticate: Basic realm=\"ulmor-e2e\"\r\n"
                           "Content-Length: 0\r\n\r\n".encode())
            return
        if host not in _LOOPBACK or not port.isdigit():
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = self.track(socket.create_connection((host.strip("[]"), int(port)), timeout=10))
        # Headers of its own in the reply, which a client must not take for the response.
        client.sendall(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: ulmor-e2e\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        self._pipe(client, upstream)

    def _pipe(self, a, b):
        a.settimeout(None)
        b.settimeout(None)
        peers = {a: b, b: a}
        while not self.stopped.is_set():
            ready, _, _ = select.select(list(peers), [], [], 0.1)
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                peers[s].sendall(data)
