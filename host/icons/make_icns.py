#!/usr/bin/env python3
"""Builds icon.icns from icon.png (1024 x 1024) with ImageMagick's `convert`.

An icns file is the magic 'icns', its total length (big-endian 32 bits), then entries of a
4-byte type, the entry's length including its 8-byte header, and the entry's data. Each
entry written here holds a PNG: ic10 1024 px, ic09 512 px, ic08 256 px, ic07 128 px.
Usage: make_icns.py [icon.png [icon.icns]]
"""

import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ENTRIES = [("ic10", 1024), ("ic09", 512), ("ic08", 256), ("ic07", 128)]
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != PNG_MAGIC or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def resized_png(source: Path, size: int, workdir: Path) -> bytes:
    out = workdir / f"icon_{size}.png"
    # -strip keeps dates and other metadata out, so the output depends only on the pixels.
    subprocess.run(["convert", str(source), "-resize", f"{size}x{size}", "-strip",
                    f"PNG32:{out}"], check=True)
    data = out.read_bytes()
    if png_size(data) != (size, size):
        raise ValueError(f"resizing to {size} px gave {png_size(data)}")
    return data


def main() -> int:
    here = Path(__file__).resolve().parent
    source = Path(sys.argv[1]) if len(sys.argv) > 1 else here / "icon.png"
    target = Path(sys.argv[2]) if len(sys.argv) > 2 else here / "icon.icns"
    if png_size(source.read_bytes()) != (1024, 1024):
        print(f"{source}: the icon must be 1024 x 1024 pixels", file=sys.stderr)
        return 1
    body = b""
    with tempfile.TemporaryDirectory() as tmp:
        for kind, size in ENTRIES:
            data = resized_png(source, size, Path(tmp))
            body += kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data
    target.write_bytes(b"icns" + struct.pack(">I", len(body) + 8) + body)
    print(f"wrote {target} ({len(body) + 8} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
