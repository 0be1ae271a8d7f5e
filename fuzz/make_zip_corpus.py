#!/usr/bin/env python3
"""Writes the seed corpus of the ZIP reader fuzz target into
fuzz/corpus/zip/: small archives that between them reach every
branch of the reader (stored, deflated, data descriptors, ZIP64, comments,
junk before and after). Run it again to make the same seeds."""
import io
import os
import zipfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "zip")


def info(name, method=zipfile.ZIP_DEFLATED, mode=0o100644):
    zi = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    zi.compress_type = method
    zi.external_attr = mode << 16
    return zi


def archive(entries, comment=b"", streamed=False, force_zip64=False):
    buffer = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buffer.write(b)

    with zipfile.ZipFile(Unseekable() if streamed else buffer, "w") as z:
        z.comment = comment
        for zi, data in entries:
            with z.open(zi, "w", force_zip64=force_zip64) as e:
                e.write(data)
    return buffer.getvalue()


def main():
    os.makedirs(OUT, exist_ok=True)
    text = b"the quick brown fox " * 40
    seeds = {
        "empty": archive([]),
        "stored": archive([(info("a/stored.txt", zipfile.ZIP_STORED), b"stored\n")]),
        "deflated": archive([(info("docs/read me.txt"), text), (info("bin/run", mode=0o100755), b"#!\n")]),
        "descriptors": archive([(info("s", zipfile.ZIP_STORED), b"abc"), (info("d"), text)], streamed=True),
        "zip64-local": archive([(info("big"), text)], streamed=True, force_zip64=True),
        "comment": archive([(info("c"), b"x")], comment=b"a comment"),
        "directory-and-link": archive([(info("dir/", zipfile.ZIP_STORED, 0o40755), b""),
                                       (info("link", zipfile.ZIP_STORED, 0o120777), b"target")]),
    }
    seeds["junk-around"] = b"prefix junk " + seeds["stored"] + b" trailing"
    saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 10, 1
    seeds["zip64-end"] = archive([(info("x"), text), (info("y", zipfile.ZIP_STORED), b"y" * 20)], force_zip64=True)
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
