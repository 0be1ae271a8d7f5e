"""A virtual X display (Xvfb) and a Wine prefix whose processes show their
windows on it, for the tests that look at the launcher's windows.

    display = WineDisplay(bin_dir, dpi=96)   # skips without Xvfb
    display.start()                          # ... display.stop() in cleanup
    display.env                              # DISPLAY and WINEPREFIX for `wine`

`dpi` is Wine's LogPixels: 96 for 100% scaling, 192 for 200%; `screen` the
display's size, "1280x1024" unless told.
"""
import os
import shutil
import subprocess
import time
import unittest

from .trust import trust_in_wine_prefix

_WINE_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake",
                            "wine-server.sh")


def _lock_owner_alive(lock):
    """Whether the X server that wrote the lock file still runs. A server
    that was killed leaves its lock and socket behind, and a machine that
    runs the tests again and again would run out of display numbers."""
    try:
        with open(lock) as f:
            os.kill(int(f.read().strip()), 0)
    except PermissionError:
        return True  # another user's server
    except (OSError, ValueError):
        return False
    return True


def _free_display():
    for n in range(90, 190):
        lock, socket = f"/tmp/.X{n}-lock", f"/tmp/.X11-unix/X{n}"
        if os.path.exists(lock) and not _lock_owner_alive(lock):
            for stale in (lock, socket):
                try:
                    os.remove(stale)
                except OSError:
                    pass
        if not os.path.exists(lock) and not os.path.exists(socket):
            return n
    raise unittest.SkipTest("no free X display number")


def _quiet(cmd, env, timeout):
    subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=timeout)


def stop_process(process):
    """Kills `process` if it still runs. Not communicate(): Wine's server may
    hold the pipes open for ever."""
    if process.poll() is None:
        process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            stream.close()


class WineDisplay:
    def __init__(self, bin_dir, base_env, dpi=96, screen="1280x1024"):
        if not shutil.which("Xvfb"):
            raise unittest.SkipTest("Xvfb is not installed (Debian package xvfb)")
        self.number = _free_display()
        # A prefix of its own: the shared one's Wine processes were started
        # without a display, and a window shown through them never appears.
        self.prefix = os.path.join(os.path.dirname(bin_dir), "wineprefix-display")
        self.env = dict(base_env) | {"DISPLAY": f":{self.number}", "WINEPREFIX": self.prefix}
        self.dpi = dpi
        self.screen = screen
        self.xvfb = None

    def start(self):
        self.xvfb = subprocess.Popen(["Xvfb", f":{self.number}", "-nolisten", "tcp", "-screen", "0", self.screen + "x24"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(f"/tmp/.X11-unix/X{self.number}"):
                break
            time.sleep(0.05)
        else:
            self.stop()
            raise AssertionError("Xvfb did not start")
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            # Made without a display, so that no installer dialog waits for
            # a click, and without the .NET and HTML engines it would offer.
            quiet = {k: v for k, v in self.env.items() if k != "DISPLAY"} | {"WINEDLLOVERRIDES": "mscoree,mshtml="}
            for step in (["wineboot", "-i"], ["wineserver", "-k"]):
                _quiet(step, quiet, 300)
        # One server for every Wine process of the test, started here as the
        # build tree's is (cmake/wine-server.sh), once the settings are in (a
        # server left from a killed run knows a display that is gone).
        # Processes starting together would otherwise race to start one each
        # and never see each other's windows. The scaling is set each time,
        # so a test at 200% leaves nothing behind.
        _quiet(["wineserver", "-k"], self.env, 120)
        _quiet(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                "/d", str(self.dpi), "/f"], self.env, 120)
        # Xvfb runs no window manager, so Wine must not leave the windows to
        # one: a managed window that hides waits 2 s for a manager to confirm
        # it, which made every closing window look slow.
        _quiet(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
                "/d", "N", "/f"], self.env, 120)
        started = subprocess.run([_WINE_SERVER, "start"], env=self.env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=300)
        if started.returncode != 0:
            self.stop()
            raise AssertionError(f"the Wine server did not start: {started.stdout}")
        trust_in_wine_prefix(self.env)
        return self

    def stop(self):
        _quiet([_WINE_SERVER, "stop"], self.env, 120)
        if self.xvfb:
            stop_process(self.xvfb)
