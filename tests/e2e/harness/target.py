"""The build under test: the Linux programs, or the .exe files under Wine.

Chosen by $ULMOR_E2E_TARGET ("linux" or "windows") and $ULMOR_BIN_DIR, which
CTest sets. On Windows, URLs name "localhost": Wine does not match an IP
address against a certificate.
"""
import os


class Target:
    def __init__(self, name, bin_dir):
        if name not in ("linux", "windows"):
            raise ValueError(f"unknown target {name!r}")
        self.name = name
        self.bin_dir = bin_dir

    @classmethod
    def from_environment(cls):
        return cls(os.environ.get("ULMOR_E2E_TARGET", "linux"), os.environ["ULMOR_BIN_DIR"])

    @property
    def windows(self):
        return self.name == "windows"

    @property
    def host(self):
        """The host name for URLs the program under test requests."""
        return "localhost" if self.windows else "127.0.0.1"

    def command(self, program, *args):
        """The argument list that runs a program of the build."""
        if self.windows:
            return ["wine", os.path.join(self.bin_dir, program + ".exe"), *args]
        return [os.path.join(self.bin_dir, program), *args]

    def environment(self, extra=None):
        """This process's environment without proxy settings (a test's traffic
        stays on loopback), for Wine quiet, with `extra` on top."""
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        if self.windows:
            env.setdefault("WINEDEBUG", "-all")
        env.update(extra or {})
        return env

    def path(self, unix_path):
        """A file path as the program sees it (Wine maps / to drive Z:)."""
        return "Z:" + unix_path.replace("/", "\\") if self.windows else unix_path
