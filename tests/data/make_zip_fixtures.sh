#!/bin/sh
# Makes the ZIP fixtures in tests/data/zip from a small fixed tree, with
# Info-ZIP zip 3.0 and Python 3's zipfile. Run from anywhere; it rewrites the
# four archives in place. The launcher tests know the tree's content.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
files = {
    "docs/readme.txt": b"hello world\n" * 200,
    "docs/read me.txt": b"spaces kept\n",
    "bin/blob.bin": bytes((i * 37 + i // 256) % 256 for i in range(3000)),
    "bin/run.sh": b"#!/bin/sh\necho hi\n",
    "empty.txt": b"",
}
for name, data in files.items():
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755 if name.endswith(".sh") else 0o644)
PY
find "$work/tree" -exec touch -d 2024-01-01T00:00:00Z {} +
names="docs/readme.txt docs/read?me.txt bin/blob.bin bin/run.sh empty.txt"

cd "$work/tree"
rm -f "$here/zip/infozip.zip"
# -D: no folder entries; -X: no extra fields; -n .bin: store, do not deflate.
zip -q -D -X -n .bin "$here/zip/infozip.zip" $names
# Writing to a pipe makes zip put sizes and CRC-32 in data descriptors.
zip -q -D -X - $names | cat > "$here/zip/infozip-streamed.zip"

python3 - "$work/tree" "$here/zip" <<'PY'
import io, os, sys, zipfile
tree, out = sys.argv[1], sys.argv[2]
names = ["docs/readme.txt", "docs/read me.txt", "bin/blob.bin", "bin/run.sh", "empty.txt"]

def info(name):
    zi = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    zi.compress_type = zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED
    zi.external_attr = (0o100755 if name.endswith(".sh") else 0o100644) << 16
    return zi

def data(name):
    with open(os.path.join(tree, name), "rb") as f:
        return f.read()

class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

# An unseekable output makes zipfile write data descriptors; force_zip64
# adds ZIP64 extra fields to the local headers and 8-byte descriptor sizes.
with open(os.path.join(out, "python-streamed.zip"), "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w") as z:
        for name in names:
            with z.open(info(name), "w", force_zip64=True) as e:
                e.write(data(name))

# Lowered limits make zipfile write the ZIP64 end record and locator, and
# ZIP64 extra fields in the central directory, as it would past 4 GiB.
zipfile.ZIP64_LIMIT = 100
zipfile.ZIP_FILECOUNT_LIMIT = 2
with zipfile.ZipFile(os.path.join(out, "python-zip64.zip"), "w") as z:
    for name in names:
        z.writestr(info(name), data(name))
PY
