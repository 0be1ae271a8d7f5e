"""Release keys that rotate: a launcher built with keys 1 and 2 installs a
release signed by key 2, and from then on refuses in that release root a
release signed by key 1 (a leaked old key signs nothing its players install),
while another root and a launcher that knows only key 1 go on as before.
The installations run on Linux only (Wine cannot make the data junction);
the ratchet over a release laid out by hand runs on both targets."""
import os
import unittest

from release_kit import (NEXT_RELEASE_KEY, TARGET, client_files, launch, premade_root, ready, record_text,
                         served_workspace, sha256_file)

NEXT_KEY_LAUNCHER = "ulmor-launcher-e2e-next-key"  # ULMOR_NEXT_TRUST_KEYS=ulmor-stable-2=...
REFUSED = "untrusted key or invalid signature\n"
SIGNED_BY_2 = {"key": NEXT_RELEASE_KEY, "extra": ("--key-id", "ulmor-stable-2", "--new-key")}


class TrustKeysBase(unittest.TestCase):
    def setUp(self):
        self.ws, _ = served_workspace(self)

    def release(self, version, **signing):
        return self.ws.cdn.release(version, client_files({"lineup.json": version.encode()}), **signing)

    def floor(self, root):
        with open(os.path.join(root, "key-floor.txt"), encoding="utf-8") as f:
            return f.read()


class RatchetTest(TrustKeysBase):
    def test_a_verified_key_two_retires_key_one(self):
        """The installed release signed again by key 2 installs nothing and
        records key 2; a newer release signed by key 1 is refused."""
        package = self.release("1.1.0", **SIGNED_BY_2)
        premade_root(self.ws.root, "1.1.0", files=client_files({"lineup.json": b"1.1.0"}))
        with open(os.path.join(self.ws.root, "active.json"), "w", encoding="utf-8") as f:
            f.write(record_text("1.1.0", sha256_file(package)))
        same = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual((same.status, same.stdout, same.stderr), (0, "Ulmor 1.1.0 ready\n", ""), same)
        self.assertEqual(self.floor(self.ws.root), "ulmor-stable-2\n")

        self.release("1.2.0", extra=("--new-key",))
        refused = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual((refused.status, refused.stdout, refused.stderr), (1, "", REFUSED), refused)


@unittest.skipIf(TARGET.windows, "Wine cannot make the data junction a full installation needs")
class TrustKeysTest(TrustKeysBase):
    def test_key_two_retires_key_one_in_its_root(self):
        self.release("1.0.0")
        first = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual(ready(first), (0, ["Ulmor 1.0.0 ready"], ""), first)
        self.assertFalse(os.path.exists(os.path.join(self.ws.root, "key-floor.txt")), "key 1 retires nothing")

        self.release("1.1.0", **SIGNED_BY_2)
        second = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual(ready(second), (0, ["Ulmor 1.1.0 ready"], ""), second)
        self.assertEqual(self.floor(self.ws.root), "ulmor-stable-2\n")
        # A launcher built before the rotation knows no key 2.
        old = launch(os.path.join(self.ws.dir, "old-root"))
        self.assertEqual((old.status, old.stderr), (1, REFUSED), old)

        # A newer release signed with the old key, as a thief of it would
        # (the tool itself refuses to without --new-key).
        self.release("1.2.0", extra=("--new-key",))
        refused = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual(ready(refused), (1, [], REFUSED), refused)
        with open(os.path.join(self.ws.root, "active.json"), encoding="utf-8") as f:
            self.assertIn('"Version":"1.1.0"', f.read())
        # Another root never saw key 2: nothing is refused there.
        fresh = launch(os.path.join(self.ws.dir, "fresh-root"), launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual(ready(fresh), (0, ["Ulmor 1.2.0 ready"], ""), fresh)

        # A damaged record keeps key 1 out and is written again by key 2.
        with open(os.path.join(self.ws.root, "key-floor.txt"), "w", encoding="utf-8") as f:
            f.write("ulmor-stable-")
        again = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual((again.status, again.stderr), (1, REFUSED), again)
        self.release("1.3.0", **SIGNED_BY_2)
        repaired = launch(self.ws.root, launcher=NEXT_KEY_LAUNCHER)
        self.assertEqual(ready(repaired), (0, ["Ulmor 1.3.0 ready"], ""), repaired)
        self.assertEqual(self.floor(self.ws.root), "ulmor-stable-2\n")
