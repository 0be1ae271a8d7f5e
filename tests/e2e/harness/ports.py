"""Loopback addresses and free ports."""
import functools
import socket


@functools.cache
def has_ipv6_loopback():
    """Whether ::1 can be bound here. Where it can, servers listen on it as
    well, since "localhost" may resolve to ::1 first."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def free_port():
    """A port that is free on 127.0.0.1 (and ::1 where there is one) right
    now; a server that then fails to take it retries with another."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if not has_ipv6_loopback():
            return port
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
                s.bind(("::1", port))
            return port
        except OSError:
            continue


def listen(port=0, backlog=64):
    """Listening sockets on 127.0.0.1 (and ::1) for one port; `port` 0 picks one."""
    while True:
        v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        v4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        v4.bind(("127.0.0.1", port))
        v4.listen(backlog)
        sockets = [v4]
        if has_ipv6_loopback():
            v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            v6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                v6.bind(("::1", v4.getsockname()[1]))
            except OSError:
                v6.close()
                v4.close()
                if port:
                    raise
                continue
            v6.listen(backlog)
            sockets.append(v6)
        return sockets
