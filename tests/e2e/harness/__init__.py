"""Support for end-to-end tests: a throwaway PKI, nginx as the CDN, a
scriptable TLS server, a CONNECT proxy and the ways a program is made to
trust the throwaway CA (a mount namespace on Linux, the prefix's root store
under Wine). Everything listens on loopback only.
"""
from .pki import Pki, pki
from .trust import require_root, run_trusted, trusted_command
from .cdn import Cdn
from .script_server import ScriptServer
from .connect_proxy import ConnectProxy
from .target import Target

__all__ = ["Pki", "pki", "require_root", "run_trusted", "trusted_command", "Cdn", "ScriptServer",
           "ConnectProxy", "Target"]
