"""A TLS server for what nginx cannot do: responses that break off, never
end, never come or trickle. It uses the same certificate as the CDN.

    with ScriptServer() as server:
        server.url("/reset-mid-body")

Routes (each answers any method):

    /reset-mid-body        Content-Length 1 MiB, 64 KiB sent, then a TCP reset
    /endless               a 200 whose body never ends
    /no-headers            reads the request and never answers
    /headers-byte-by-byte  the header block one byte every `interval` seconds, then a short body
    /drip                  the headers at once, then the body one byte every `interval` seconds
    /stall                 the headers and 10 of 100 body bytes at once, then nothing
    /302-no-location       a 302 with no Location header at all
    /endless-headers       a status line, then header lines that never end

`port` fixes the port (0: a free one). `cut_tls` holds the numbers of the
connections (counted from 0) that are closed in the middle of the TLS
handshake: the ClientHello is read, half a ServerHello record is sent.
Exchange.respond, respond_framed, respond_gzip_bomb and respond_endless serve
scripted bodies for routes of a test's own; Exchange.header reads the
request's headers.

`routes` adds handlers of its own: path -> function(Exchange).
"""
import socket
import ssl
import struct
import zlib

from .listener import Listener
from .pki import pki as shared_pki

_BODY_LIMIT = 1 << 20


class Exchange:
    """One request on one connection."""

    def __init__(self, server, sock, path, head=b""):
        self.server = server
        self.sock = sock
        self.path = path
        self.head = head  # the request's header block

    def header(self, name):
        """The request's values of header `name`, in order."""
        lines = self.head.decode("latin-1").split("\r\n")[1:]
        return [v.strip() for k, _, v in (line.partition(":") for line in lines) if k.strip().lower() == name.lower()]

    def send(self, data):
        self.sock.sendall(data)

    def pause(self, seconds):
        """Waits; False when the server is stopping."""
        return not self.server.stopped.wait(seconds)

    def respond(self, body, fields=(), status="200 OK"):
        """A whole response with its Content-Length; the connection closes after it."""
        self.send(_headers(status, [("Content-Length", str(len(body))), ("Connection", "close"), *fields]))
        self.send(body)

    def respond_framed(self, body, fields, status="200 OK"):
        """`body` with the header fields as given (no Content-Length of our
        own); the connection closes after it."""
        self.send(_headers(status, [("Connection", "close"), *fields]))
        self.send(body)

    def respond_endless(self, fields=(), chunk=b"\x55" * 65536):
        """A 200 whose body never ends, until the client stops reading."""
        self.send(_headers("200 OK", [("Connection", "close"), *fields]))
        while not self.server.stopped.is_set():
            self.send(chunk)

    def respond_gzip_bomb(self):
        """A 200 whose gzip content coding inflates to zeros without end, sent
        compressed at about 1000:1 until the client stops reading."""
        self.send(_headers("200 OK", [("Content-Encoding", "gzip"), ("Connection", "close")]))
        deflate = zlib.compressobj(9, zlib.DEFLATED, 31)
        zeros = b"\0" * (1 << 20)
        while not self.server.stopped.is_set():
            data = deflate.compress(zeros) + deflate.flush(zlib.Z_SYNC_FLUSH)
            self.send(data)

    def close_mid_body(self, body, fraction=0.5):
        """Announces all of `body`, sends `fraction` of it and closes cleanly."""
        self.send(_headers("200 OK", [("Content-Length", str(len(body))), ("Connection", "close")]))
        self.send(body[:int(len(body) * fraction)])

    def reset(self):
        """Ends the connection with a TCP reset rather than a close."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def _headers(status, fields):
    lines = [f"HTTP/1.1 {status}"] + [f"{k}: {v}" for k, v in fields] + ["", ""]
    return "\r\n".join(lines).encode()


class ScriptServer(Listener):
    def __init__(self, host="127.0.0.1", cert=None, key=None, interval=0.05, routes=None, port=0):
        super().__init__()
        self.host = host
        self.fixed_port = port
        self.cut_tls = set()
        self.connections = 0
        p = shared_pki() if cert is None or key is None else None
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert or p.cert, key or p.key)
        self.interval = interval
        self.requests = []
        self.routes = {
            "/reset-mid-body": self._reset_mid_body,
            "/endless": self._endless,
            "/no-headers": self._no_headers,
            "/headers-byte-by-byte": self._headers_byte_by_byte,
            "/drip": self._drip,
            "/stall": self._stall,
            "/302-no-location": self._redirect_without_location,
            "/endless-headers": self._endless_headers,
        }
        self.routes.update(routes or {})

    def start(self):
        return super().start(self.fixed_port)

    def url(self, path):
        return f"https://{self.host}:{self.port}{path}"

    def handle(self, connection):
        connection.settimeout(10)
        number, self.connections = self.connections, self.connections + 1
        if number in self.cut_tls:
            connection.recv(65536)
            connection.sendall(b"\x16\x03\x03\x00\x7a\x02\x00\x00\x76\x03\x03" + b"\x5a" * 20)
            return
        try:
            sock = self.context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError):
            return  # a client that refused the certificate, or a port probe
        self.track(sock)
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 65536:
            chunk = sock.recv(4096)
            if not chunk:
                return
            request += chunk
        path = request.split(b" ", 2)[1].decode("ascii", "replace") if request.count(b" ") >= 2 else "/"
        self.requests.append(path)
        handler = self.routes.get(path, self._not_found)
        try:
            handler(Exchange(self, sock, path, request.partition(b"\r\n\r\n")[0]))
        finally:
            sock.close()

    def _not_found(self, x):
        x.send(_headers("404 Not Found", [("Content-Length", "0"), ("Connection", "close")]))

    def _reset_mid_body(self, x):
        x.send(_headers("200 OK", [("Content-Length", str(_BODY_LIMIT))]))
        x.send(b"\0" * 65536)
        x.pause(0.2)
        x.reset()

    def _endless(self, x):
        x.send(_headers("200 OK", [("Connection", "close")]))
        chunk = b"\x55" * 65536
        while not self.stopped.is_set():
            x.send(chunk)

    def _no_headers(self, x):
        x.pause(3600)

    def _headers_byte_by_byte(self, x):
        body = b"complete\n"
        for byte in _headers("200 OK", [("Content-Length", str(len(body))), ("X-Padding", "p" * 100)]):
            x.send(bytes([byte]))
            if not x.pause(self.interval):
                return
        x.send(body)

    def _drip(self, x):
        size = 4096
        x.send(_headers("200 OK", [("Content-Length", str(size))]))
        for _ in range(size):
            x.send(b"d")
            if not x.pause(self.interval):
                return

    def _stall(self, x):
        x.send(_headers("200 OK", [("Content-Length", "100")]) + b"s" * 10)
        x.pause(3600)

    def _endless_headers(self, x):
        x.send(b"HTTP/1.1 200 OK\r\n")
        n = 0
        while not self.stopped.is_set():
            x.send(b"X-Filler-%d: %s\r\n" % (n, b"h" * 200))
            n += 1

    def _redirect_without_location(self, x):
        x.send(_headers("302 Found", [("Content-Length", "0")]))
