"""The shipped ulmor-launcher.exe as Windows sees it: stripped with its
symbols beside it, terminal-server aware, a manifest asking for per-monitor
DPI awareness and the themed common controls, the icon, a version resource
of the project version, and an Authenticode signature that verifies (made
here with a throwaway certificate, through the same script the build uses).

    exe_test.py --exe ulmor-launcher.exe --objdump OBJDUMP --version 1.2.3 --sign-script authenticode-sign.sh --icon launcher.ico
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*cmd):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)


class ShippedExe(unittest.TestCase):
    def setUp(self):
        with open(ARGS.exe, "rb") as f:
            self.exe = f.read()

    def test_stripped_with_symbols_beside_it(self):
        self.assertIn("no symbols", run(ARGS.objdump, "-t", ARGS.exe).stdout)
        beside = run(ARGS.objdump, "-t", ARGS.exe + ".debug").stdout
        self.assertIn(" wmain", beside)
        self.assertIn(".gnu_debuglink", run(ARGS.objdump, "-h", ARGS.exe).stdout)

    def test_header_flags_and_manifest(self):
        headers = run(ARGS.objdump, "-p", ARGS.exe).stdout
        for flag in ("TERMINAL_SERVICE_AWARE", "DYNAMIC_BASE", "NX_COMPAT"):
            self.assertIn(flag, headers)
        for text in (b"<dpiAwareness", b">PerMonitorV2</dpiAwareness>", b'name="Microsoft.Windows.Common-Controls"',
                     b'version="6.0.0.0"', b"<longPathAware", b'level="asInvoker"'):
            self.assertIn(text, self.exe)

    def test_resources_listed(self):
        # The resource directory's first level: one entry per resource type.
        listing = run(ARGS.objdump, "-p", ARGS.exe).stdout
        table = listing[listing.find("The .rsrc Resource Directory section"):]
        types = {int(line.split("ID: ")[1].split(",")[0], 16) for line in table.splitlines()
                 if line[3:].startswith("   Entry: ID: ")}
        names = {3: "icon", 14: "icon group", 16: "version", 24: "manifest"}
        self.assertEqual({names.get(t, t) for t in types}, set(names.values()), listing[-2000:])

    def test_icon_and_version_resource(self):
        with open(ARGS.icon, "rb") as f:
            icon = f.read()
        _, _, count = struct.unpack_from("<HHH", icon)
        for i in range(count):
            size, offset = struct.unpack_from("<II", icon, 6 + 16 * i + 8)
            self.assertIn(icon[offset:offset + size], self.exe, f"icon image {i} is not in the program")

        major, minor, patch = (int(n) for n in ARGS.version.split("."))
        fixed = self.exe.find(struct.pack("<I", 0xFEEF04BD))
        self.assertGreater(fixed, 0, "no VS_FIXEDFILEINFO")
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", self.exe, fixed + 8)
        self.assertEqual((file_ms, file_ls), ((major << 16) | minor, patch << 16))
        self.assertEqual((product_ms, product_ls), (file_ms, file_ls))
        for name in ("FileVersion", "ProductVersion"):
            entry = (name + "\0").encode("utf-16-le")
            at = self.exe.find(entry)
            self.assertGreater(at, 0, name)
            value_at = at + len(entry) + (-(at + len(entry)) % 4)  # values are 32-bit aligned
            self.assertEqual(self.exe[value_at:value_at + 2 * len(ARGS.version) + 2],
                             (ARGS.version + "\0").encode("utf-16-le"), name)

    def test_signed_with_a_throwaway_certificate_it_verifies(self):
        work = tempfile.mkdtemp(prefix="ulmor-exe-sign-")
        self.addCleanup(shutil.rmtree, work, True)
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "2", "-subj", "/CN=Ulmor Test Signing", "-addext", "extendedKeyUsage=codeSigning")
        self.assertEqual(made.returncode, 0, made.stderr)
        program = os.path.join(work, "ulmor-launcher.exe")
        shutil.copyfile(ARGS.exe, program)

        unsigned = run("osslsigncode", "verify", "-CAfile", cert, "-in", program)
        self.assertNotEqual(unsigned.returncode, 0, "an unsigned program verified")

        signed = run(ARGS.sign_script, cert, key, program)
        self.assertEqual((signed.returncode, signed.stderr), (0, ""))
        verified = run("osslsigncode", "verify", "-CAfile", cert, "-in", program)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        self.assertIn("CN=Ulmor Test Signing", verified.stdout)

        other = os.path.join(work, "other.pem")
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(work, "k2"),
                   "-out", other, "-days", "2", "-subj", "/CN=Someone Else")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertNotEqual(run("osslsigncode", "verify", "-CAfile", other, "-in", program).returncode, 0,
                            "the signature verified against a certificate that did not make it")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--objdump", "--version", "--sign-script", "--icon"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
