"""nginx (Debian's nginx-light) serving a CDN folder over HTTPS on loopback.

    with Cdn(root_dir) as cdn:
        cdn.base_url                 # https://127.0.0.1:PORT/cdn/ (host: Target.host)
        cdn.url("/e2e/404")          # any path on the server
        cdn.access_log()             # [{"method", "uri", "range", "status", "encoding", "bytes"}, ...]

Besides /cdn/ (the folder), the server has locations for what CDN tests need:

    /e2e/302-location      302 to /cdn/redirect-target, as an absolute URL
    /e2e/302-relative      302 to /cdn/redirect-target, as the bare path
    /e2e/302-empty         302 whose Location header is empty
    /e2e/204 /e2e/404 /e2e/500
    /slow/NAME             the folder's NAME at `slow_rate` bytes per second
    /gzip/NAME             the folder's NAME gzip-encoded for clients that ask

`extra` is nginx configuration added to the server block, `http` more of it
in the http block (another server, say) and `main` at the top of the file (a
load_module line). `port` fixes the port (for a program with its CDN's URL
built in, inside a private network namespace); without it a free one is
picked.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from . import ports
from .pki import pki as shared_pki

NGINX = "/usr/sbin/nginx"

_CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
lock_file {tmp}/nginx.lock;
error_log {tmp}/error.log info;
{main}
events {{ worker_connections 256; }}
http {{
    client_body_temp_path {tmp}/client_body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    log_format e2e escape=json '{{"method":"$request_method","uri":"$request_uri","range":"$http_range",'
                               '"status":$status,"encoding":"$sent_http_content_encoding","bytes":$body_bytes_sent}}';
    access_log {tmp}/access.log e2e;
    default_type application/octet-stream;
    types {{ application/json json; }}
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000;
    server {{
        {listen}
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        location /cdn/ {{ alias {root}/; }}
        location /slow/ {{ alias {root}/; limit_rate {slow_rate}; }}
        location /gzip/ {{ alias {root}/; gzip on; gzip_types *; gzip_min_length 0; }}
        location = /e2e/302-location {{ return 302 /cdn/redirect-target; }}
        location = /e2e/302-relative {{ absolute_redirect off; return 302 /cdn/redirect-target; }}
        location = /e2e/302-empty {{ return 302; }}
        location = /e2e/204 {{ return 204; }}
        location = /e2e/404 {{ return 404; }}
        location = /e2e/500 {{ return 500; }}
        {extra}
    }}
    {http}
}}
"""


class Cdn:
    def __init__(self, root_dir, host="127.0.0.1", cert=None, key=None, slow_rate=4096, extra="", port=None,
                 http="", main=""):
        self.root_dir = os.path.abspath(root_dir)
        self.host = host
        p = shared_pki() if cert is None or key is None else None
        self.cert = cert or p.cert
        self.key = key or p.key
        self.slow_rate = slow_rate
        self.extra = extra
        self.http = http
        self.main = main
        self.fixed_port = port
        self.port = None
        self._tmp = None
        self._process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def base_url(self):
        return self.url("/cdn/")

    def url(self, path):
        return f"https://{self.host}:{self.port}{path}"

    @property
    def access_log_path(self):
        return os.path.join(self._tmp, "access.log")

    def access_log(self):
        """The requests nginx has finished so far, oldest first."""
        try:
            with open(self.access_log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for_log(self, predicate, timeout=5.0):
        """The access log once some entry satisfies `predicate` (nginx writes
        an entry just after the response, which a fast client may beat)."""
        deadline = time.monotonic() + timeout
        while True:
            entries = self.access_log()
            if any(predicate(e) for e in entries) or time.monotonic() >= deadline:
                return entries
            time.sleep(0.02)

    def start(self):
        self._tmp = tempfile.mkdtemp(prefix="ulmor-e2e-nginx-")
        try:
            if self.fixed_port is not None:
                if self._try_start(self.fixed_port):
                    return self
                raise RuntimeError(f"nginx could not take port {self.fixed_port}: it is in use")
            for _ in range(20):
                if self._try_start(ports.free_port()):
                    return self
            raise RuntimeError("nginx found no free port")
        except BaseException:
            self.stop()
            raise

    def _try_start(self, port):
        listen = f"listen 127.0.0.1:{port} ssl;"
        if ports.has_ipv6_loopback():
            listen += f" listen [::1]:{port} ssl;"
        config = _CONFIG.format(tmp=self._tmp, listen=listen, cert=self.cert, key=self.key, root=self.root_dir,
                                slow_rate=self.slow_rate, extra=self.extra, http=self.http,
                                main=self.main)
        config_path = os.path.join(self._tmp, "nginx.conf")
        with open(config_path, "w") as f:
            f.write(config)
        error_log = os.path.join(self._tmp, "error.log")
        self._process = subprocess.Popen([NGINX, "-p", self._tmp, "-c", config_path, "-e", error_log],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                self._process = None
                with open(error_log, encoding="utf-8", errors="replace") as f:
                    log = f.read()
                if "Address already in use" in log:
                    return False
                raise RuntimeError("nginx did not start:\n" + log)
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                self.port = port
                return True
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("nginx did not listen within 10 s")

    def stop(self):
        """Stops nginx by its PID and removes its temporary folder."""
        if self._process is not None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
        if self._tmp is not None:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None
