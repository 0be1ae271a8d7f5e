"""ulmor-publish upload with rclone: to a local folder that nginx serves, to
rclone's own WebDAV server and to nginx's WebDAV. The CDN it fills passes
`check`, and a launcher polling while a big release goes up over a throttled
link sees the old release until the new one is whole, never a manifest naming
a missing file.
"""
import os
import shutil
import socket
import subprocess
import time
import unittest

from harness import require_root, run_trusted
from harness.ports import free_port
from release_kit import PORT, RELEASE_KEY, TARGET, Workspace, cdn, client_files, environment, launch, run_publish

# A release of the size games ship, at a rate at which its upload takes
# long enough for many polls of the launcher.
PACKAGE_BYTES = 256 << 20
BWLIMIT = "16M"

# nginx's WebDAV has PUT, MKCOL and the like; rclone also lists folders with
# PROPFIND, which this module adds.
DAV_EXT_MODULE = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"

# WebDAV over plain HTTP on loopback into the folder the CDN serves, from the
# same nginx on the port after the CDN's (the module has a network namespace
# of its own). A PUT body goes to a temporary file first and is renamed into
# place once whole, so a reader sees the old file or the new one, never a
# part: what CDN origins and object stores do when an object is replaced.
DAV_PORT = PORT + 1
DAV_SERVER = """\
server {{
        listen 127.0.0.1:{port};
        location / {{
            root {root};
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS;
            create_full_put_path on;
            dav_access user:rw group:r all:r;
            client_max_body_size 0;
        }}
    }}"""


def have_rclone():
    return shutil.which("rclone") is not None


def publish(ws, version, files):
    """Packs `files` and publishes them into the release engineer's own CDN
    folder, ws.dir/build-cdn (not the served one)."""
    folder = os.path.join(ws.dir, f"client-{version}")
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    package = folder + ".zip"
    run_publish(["package", "--from", folder, "--out", package])
    source = os.path.join(ws.dir, "build-cdn")
    run_publish(["publish", "--key", RELEASE_KEY, "--version", version, "--package", package, "--cdn", source,
                 "--init"])
    return source


def rclone_environment(ws, extra=None):
    """rclone with no config file of its own; remotes come from variables."""
    config = os.path.join(ws.dir, "rclone.conf")
    open(config, "a").close()
    return environment({"RCLONE_CONFIG": config, **(extra or {})})


def upload(ws, source, remote, extra_env=None, wait=True):
    # --init: the first upload starts the CDN, the later ones replace what it has.
    cmd = TARGET.command("ulmor-publish", "upload", "--cdn", source, "--to", remote, "--init")
    process = subprocess.Popen(cmd, env=rclone_environment(ws, extra_env), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    if not wait:
        return process
    out, err = process.communicate(timeout=120)
    if process.returncode != 0:
        raise AssertionError(f"upload failed: {err}")
    return out


def dav_remote(url):
    """The rclone remote "dav:" for a WebDAV server, in variables."""
    return {"RCLONE_CONFIG_DAV_TYPE": "webdav", "RCLONE_CONFIG_DAV_URL": url, "RCLONE_CONFIG_DAV_VENDOR": "other"}


class RcloneWebDav:
    """rclone serve webdav over a folder, on 127.0.0.1 only."""

    def __init__(self, folder):
        self.port = free_port()
        self.process = subprocess.Popen(["rclone", "serve", "webdav", folder, "--addr", f"127.0.0.1:{self.port}",
                                         "--config", os.devnull], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise AssertionError("rclone serve webdav did not start")
                time.sleep(0.05)

    def remote_env(self):
        return dav_remote(f"http://127.0.0.1:{self.port}/")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@unittest.skipIf(TARGET.windows, "uploads run rclone on Linux")
@unittest.skipUnless(have_rclone(), "rclone is not installed (scripts/install-deps)")
class UploadTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.public_key = run_publish(["public-key", "--key", RELEASE_KEY]).strip()

    def serve(self, **config):
        server = cdn(self.ws.cdn.directory, **config).start()
        self.addCleanup(server.stop)
        return server

    def assert_check_passes(self, server, version):
        cmd = TARGET.command("ulmor-publish", "check", "--trust-key", self.public_key, server.base_url)
        run = run_trusted(cmd, env=environment())
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        self.assertTrue(run.stdout.endswith(f"a launcher would install {version}\n"), run.stdout)

    def assert_manifest_uploaded(self, source):
        with open(os.path.join(source, "stable.json"), "rb") as a, \
                open(os.path.join(self.ws.cdn.directory, "stable.json"), "rb") as b:
            self.assertEqual(b.read(), a.read())

    def test_a_folder_remote_served_by_nginx_passes_check(self):
        source = publish(self.ws, "1.0.0", client_files())
        self.assertEqual(upload(self.ws, source, self.ws.cdn.directory), f"uploaded 1.0.0 to {self.ws.cdn.directory}\n")
        self.assert_check_passes(self.serve(), "1.0.0")
        self.assert_manifest_uploaded(source)

    def test_an_upload_to_rclone_serve_webdav_passes_check(self):
        # No launcher polls this server while it takes an upload: it writes a
        # file in place, emptying it and then writing the body, so a reader
        # in that moment gets an empty or half stable.json whatever the order
        # of the upload. Real origins replace a file whole; the polling test
        # below runs against nginx's WebDAV, which does too.
        dav = RcloneWebDav(self.ws.cdn.directory)
        self.addCleanup(dav.stop)
        source = publish(self.ws, "1.0.0", client_files())
        upload(self.ws, source, "dav:", dav.remote_env())
        self.assert_check_passes(self.serve(), "1.0.0")

        # A refreshed manifest has the same size as the one it replaces, and
        # WebDAV keeps no modification times: it must go up all the same.
        run_publish(["refresh", "--key", RELEASE_KEY, "--cdn", source])
        upload(self.ws, source, "dav:", dav.remote_env())
        self.assert_manifest_uploaded(source)

    @unittest.skipUnless(os.path.exists(DAV_EXT_MODULE),
                         "libnginx-mod-http-dav-ext is not installed (scripts/install-deps)")
    def test_a_launcher_polling_during_a_webdav_upload_never_fails(self):
        self.serve(main=f"load_module {DAV_EXT_MODULE};",
                   http=DAV_SERVER.format(port=DAV_PORT, root=self.ws.cdn.directory))
        remote = dav_remote(f"http://127.0.0.1:{DAV_PORT}/")
        source = publish(self.ws, "1.0.0", client_files())
        upload(self.ws, source, "dav:", remote)
        first = launch(self.ws.root)
        self.assertEqual((first.status, first.stdout.endswith("Ulmor 1.0.0 ready\n")), (0, True), first)

        big = client_files({"pellix/ui-big.zip": os.urandom(PACKAGE_BYTES)})
        publish(self.ws, "1.1.0", big)
        process = upload(self.ws, source, "dav:", {**remote, "RCLONE_BWLIMIT": BWLIMIT}, wait=False)
        polls = []
        while process.poll() is None:
            polls.append(launch(self.ws.root))
        out, err = process.communicate()
        self.assertEqual(process.returncode, 0, err)
        polls.append(launch(self.ws.root))

        for run in polls:
            self.assertEqual((run.status, run.stderr), (0, ""), run)
        old = [run for run in polls if run.stdout == "Ulmor 1.0.0 ready\n"]
        # While the package went up the launcher kept the old release, and
        # once stable.json named the new one the package was all there.
        self.assertGreaterEqual(len(old), 5, f"only {len(polls)} polls during the upload")
        self.assertTrue(polls[-1].stdout.endswith("Ulmor 1.1.0 ready\n"), polls[-1])
        self.assertEqual(polls[:len(old)], old, "the launcher went back to 1.0.0 after seeing 1.1.0")
        self.assert_manifest_uploaded(source)


if __name__ == "__main__":
    unittest.main()
