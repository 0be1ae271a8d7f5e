"""The development channel: a launcher built with ULMOR_CHANNEL=development
reads development.json, refuses a manifest of the stable channel, and keeps
its releases in a default root of its own beside the stable one; the stable
launcher on the same machine installs and starts stable.json's release as
before, whichever of the two ran last. The installations run on Linux only
(Wine cannot make the data junction); the channel check runs on both
targets."""
import json
import os
import unittest

from release_kit import TARGET, client_files, launch, ready, served_workspace

DEVELOPMENT_LAUNCHER = "ulmor-launcher-e2e-development"  # ULMOR_CHANNEL=development


class ChannelCheckTest(unittest.TestCase):
    def test_a_stable_manifest_under_the_development_name_is_refused(self):
        ws, _ = served_workspace(self)
        ws.cdn.release("1.1.0", client_files(), manifest="development.json")
        run = launch(ws.root, launcher=DEVELOPMENT_LAUNCHER)
        self.assertEqual((run.status, run.stderr), (1, "wrong manifest channel\n"), run)


@unittest.skipIf(TARGET.windows, "Wine cannot make the data junction a full installation needs")
class DevelopmentChannelTest(unittest.TestCase):
    def setUp(self):
        self.ws, self.server = served_workspace(self)

    def active(self, folder):
        with open(os.path.join(self.ws.cache, "Ulmor", folder, "active.json"), encoding="utf-8") as f:
            return json.load(f)["Version"]

    def test_testers_switch_between_the_two_builds(self):
        self.ws.cdn.release("1.0.0", client_files({"lineup.json": b"stable"}))
        self.ws.cdn.release("1.1.0", client_files({"lineup.json": b"development"}),
                            extra=("--channel", "development"), manifest="development.json")

        for _ in range(2):
            development = launch(None, cache=self.ws.cache, launcher=DEVELOPMENT_LAUNCHER)
            self.assertEqual(ready(development), (0, ["Ulmor 1.1.0 ready"], ""), development)
            stable = launch(None, cache=self.ws.cache)
            self.assertEqual(ready(stable), (0, ["Ulmor 1.0.0 ready"], ""), stable)
        self.assertEqual((self.active("releases-development"), self.active("releases")), ("1.1.0", "1.0.0"))
        with open(os.path.join(self.ws.cache, "Ulmor", "releases-development", "1.1.0", "lineup.json"), "rb") as f:
            self.assertEqual(f.read(), b"development")
        manifests = sorted({e["uri"] for e in self.server.access_log() if e["uri"].endswith(".json")})
        self.assertEqual(manifests, ["/cdn/development.json", "/cdn/stable.json"])
