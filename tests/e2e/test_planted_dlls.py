"""The Windows launcher and DLLs dropped beside it: the .exe imports only
Known DLLs (which the loader takes from system32 whatever lies beside the
program), user32 is not among them (libgcrypt's calls load it late), and a
winhttp.dll planted next to the .exe is never loaded, even when Wine is told
to prefer a native one."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Target

TARGET = Target.from_environment()
OBJDUMP = "x86_64-w64-mingw32-objdump"
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows
# 10 and 11, and the DLLs the loader maps for every process.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
    "kernelbase.dll",
}
PROGRAMS = ["ulmor-launcher", "ulmor-launcher-e2e"]


def imported_dlls(exe):
    out = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    return {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)$", out, re.M)}


def markers(folder):
    """The planted DLL's markers: named after the module as it was loaded,
    in whatever letter case the loader used ("WINHTTP.dll.loaded")."""
    return [os.path.join(folder, n) for n in os.listdir(folder) if n.lower() == "winhttp.dll.loaded"]


@unittest.skipUnless(TARGET.windows, "the Windows build's .exe")
class PlantedDlls(unittest.TestCase):
    def test_only_known_dlls_are_imported(self):
        if not shutil.which(OBJDUMP):
            self.skipTest(f"{OBJDUMP} is not installed")
        for program in PROGRAMS:
            with self.subTest(program):
                dlls = imported_dlls(os.path.join(TARGET.bin_dir, program + ".exe"))
                self.assertIn("kernel32.dll", dlls, "the import table was not read")
                self.assertEqual(dlls - KNOWN_DLLS, set())
                self.assertNotIn("user32.dll", dlls, "user32 is loaded at start")

    def test_a_winhttp_dll_beside_the_exe_is_never_loaded(self):
        planted = os.path.join(os.path.dirname(TARGET.bin_dir), "planted", "winhttp.dll")
        work = tempfile.mkdtemp(prefix="ulmor-e2e-planted-")
        self.addCleanup(shutil.rmtree, work, True)
        folder = os.path.join(work, "Downloads")
        os.makedirs(folder)
        exe = shutil.copy(os.path.join(TARGET.bin_dir, "ulmor-launcher-e2e.exe"), folder)
        shutil.copy(planted, folder)
        env = TARGET.environment({"WINEDLLOVERRIDES": "winhttp=n,b"})

        # The stand-in works: loaded by name from its folder, it leaves its marker.
        subprocess.run(["wine", "rundll32.exe", TARGET.path(os.path.join(folder, "winhttp.dll")) + ",WinHttpOpen"],
                       env=env, timeout=120, capture_output=True)
        self.assertTrue(markers(folder), "the planted DLL's DllMain did not run when loaded")
        for marker in markers(folder):
            os.remove(marker)

        # An update run that asks the CDN (none listens: a transport error).
        root = os.path.join(work, "root")
        run = subprocess.run(["wine", exe, "-install-only", "-root", TARGET.path(root)], env=env, timeout=120,
                             capture_output=True, text=True, errors="replace", stdin=subprocess.DEVNULL)
        self.assertIn('Get "https://localhost:', run.stdout + run.stderr, "no request was made")
        self.assertEqual(markers(folder), [], "the planted winhttp.dll was loaded")


if __name__ == "__main__":
    unittest.main()
