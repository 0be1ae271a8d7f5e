"""Two releases for patch updates, shared by the end-to-end test and the
benchmark: 1.0.0 with about 600 files, half of them random bytes and half
text that deflates well, and 1.1.0 with 10 files changed, 2 added, 1 removed
and 1 renamed (about 2% of the bytes). Published with the real ulmor-publish,
so the patch is the one the tool derives and checks.
"""
import os
import random
import shutil

from release_kit import RELEASE_KEY, TARGET, client_files, record_text, run_publish, sha256_file, snapshot

FILES = 600
CHANGED = [f"assets/random-{i:03}.bin" for i in range(0, 300, 30)]
ADDED = ["assets/added-1.txt", "assets/added-2.bin"]
REMOVED = "assets/text-007.txt"
RENAMED = ("assets/random-001.bin", "assets/moved/random-001.bin")


def release_files(total_bytes, seed=1):
    """1.0.0: the client files and FILES assets sharing `total_bytes`."""
    rng = random.Random(seed)
    files = client_files()
    each = total_bytes // FILES
    words = [b"mesa", b"ridge", b"lantern", b"harbor", b"quill", b"ember", b"thicket", b"delta"]
    for i in range(FILES // 2):
        files[f"assets/random-{i:03}.bin"] = rng.randbytes(each)
        text = b" ".join(rng.choice(words) for _ in range(each // 6))
        files[f"assets/text-{i:03}.txt"] = text[:each]
    return files


def next_release(files, seed=2):
    """1.1.0 from 1.0.0's files."""
    rng = random.Random(seed)
    files = dict(files)
    for name in CHANGED:
        files[name] = rng.randbytes(len(files[name]))
    files[ADDED[0]] = b"added in 1.1.0\n" * 100
    files[ADDED[1]] = rng.randbytes(4096)
    del files[REMOVED]
    files[RENAMED[1]] = files.pop(RENAMED[0])
    return files


def write_folder(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.chmod(os.path.join(folder, "Ulmor.exe"), 0o755)


def package(work, version, files):
    """The client package of `files`, packed by ulmor-publish."""
    folder = os.path.join(work, f"client-{version}")
    write_folder(folder, files)
    out = os.path.join(work, f"client-{version}.zip")
    run_publish(["package", "--from", TARGET.path(folder), "--out", TARGET.path(out)])
    shutil.rmtree(folder)
    return out


def publish(cdn_folder, version, package_path, *options):
    args = ["publish", "--key", TARGET.path(RELEASE_KEY), "--version", version, "--package",
            TARGET.path(package_path), "--cdn", TARGET.path(cdn_folder)]
    if not os.path.isdir(cdn_folder):
        args.append("--init")
    return run_publish(args + list(options))


def release_tree(folder):
    """The tree with what differs between any two installs named only: the
    TLS identity (new each time) and the data link (to each root's folder)."""
    tree = snapshot(folder)
    for name, entry in tree.items():
        if entry[0] == "link" or name.startswith(os.path.join("pellix", "vesk", "vesk.")):
            tree[name] = entry[:1]
    return tree


def installed_root(root, version, files, package_path):
    """A release root holding `version` as the launcher leaves it, the data
    link aside (Wine cannot make one), laid out from the package's files and
    recorded with the package's real SHA-256, so a patch applies to it."""
    write_folder(os.path.join(root, version), files)
    os.makedirs(os.path.join(root, "data"), exist_ok=True)
    open(os.path.join(root, "update.lock"), "wb").close()
    with open(os.path.join(root, "active.json"), "w") as f:
        f.write(record_text(version, sha256_file(package_path)))


# A game that ships most of its bytes in one large pack file: the client
# files beside PACK_SIZE random bytes, and two ways 1.1.0 may change it.
PACK = "pellix/pack.bin"
PACK_SIZE = 256 << 20


def pack_release(seed=3, size=PACK_SIZE):
    rng = random.Random(seed)
    chunk = 16 << 20  # randbytes takes no more at once
    files = client_files()
    files[PACK] = b"".join(rng.randbytes(min(chunk, size - at)) for at in range(0, size, chunk))
    return files


def pack_runs_changed(files, runs=64, length=40 << 10, seed=4):
    """1.1.0 with `runs` random runs of `length` bytes of the pack rewritten."""
    rng = random.Random(seed)
    pack = bytearray(files[PACK])
    for _ in range(runs):
        at = rng.randrange(len(pack) - length)
        pack[at:at + length] = rng.randbytes(length)
    return dict(files, **{PACK: bytes(pack)})


def pack_bytes_inserted(files, places=10, length=1 << 10, seed=5):
    """1.1.0 with `length` new bytes inserted at `places` random places of the pack."""
    rng = random.Random(seed)
    pack = files[PACK]
    cuts = sorted(rng.randrange(len(pack)) for _ in range(places))
    parts, last = [], 0
    for cut in cuts:
        parts += [pack[last:cut], rng.randbytes(length)]
        last = cut
    return dict(files, **{PACK: b"".join(parts + [pack[last:]])})
