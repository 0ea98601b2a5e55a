#!/usr/bin/env python3
"""Writes the named seed inputs of the fuzz targets to fuzz/seeds/<target>/<name>.

Seeds are what each reader meets in use (manifests in both forms, versions, a minisign key,
prehashed and legacy signatures, update packages) and the hostile or broken shapes it must
refuse. The fuzzers start from them; the test build replays them on every test run.

Every run makes two new minisign key pairs with the real `minisign` tool and throws the
secret halves away, so the signature seeds and fuzz/minisign_signature_fuzz_key.h (the keys
the signature target checks against) are always written together. Everything else comes out
byte for byte the same on every run. Needs python3, minisign, GNU tar and gzip.

    python3 fuzz/make_seeds.py
"""

import base64
import gzip
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import zlib
from pathlib import Path

FUZZ = Path(__file__).resolve().parent
SEEDS = FUZZ / "seeds"
MTIME = 1700000000
# What the signature target verifies signatures against.
PACKAGE = b"velmora fuzz package"
# The trusted comments of the signature seeds.
SIGNED_COMMENTS = ["timestamp:1700000000\tfile:package",
                   "timestamp:1700000000\tfile:velmora-\u00e9t\u00e9.tar.gz"]
# Incompressible file contents, so that cutting a package short cuts into file data.
NOISE = bytes((i * 1103515245 + 12345) >> 16 & 0xFF for i in range(8192))


def write(target, name, data):
    path = SEEDS / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)


# ---- tar archives -------------------------------------------------------------------------


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=None, link="", pax=None, dev=(0, 0)):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode if mode is not None else (0o755 if kind == tarfile.DIRTYPE else 0o644)
    info.mtime = MTIME
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    info.linkname = link
    info.devmajor, info.devminor = dev
    if pax:
        info.pax_headers = pax
    data = data.encode() if isinstance(data, str) else data
    info.size = len(data) if kind in (tarfile.REGTYPE, tarfile.CONTTYPE) else 0
    return info, data


def f(name, data="x", mode=0o644):
    return entry(name, data=data, mode=mode)


def d(name, mode=0o755):
    return entry(name, tarfile.DIRTYPE, mode=mode)


def sym(name, target):
    return entry(name, tarfile.SYMTYPE, mode=0o777, link=target)


def hard(name, target):
    return entry(name, tarfile.LNKTYPE, link=target)


def trimmed(data):
    """Ends a tar stream right after its two zero end blocks: the padding of the last record
    is of no use to a fuzzer."""
    used = len(data.rstrip(b"\0"))
    return data[: (used + 511) // 512 * 512] + bytes(1024)


def tar(entries, fmt=tarfile.PAX_FORMAT):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as archive:
        for info, data in entries:
            archive.addfile(info, io.BytesIO(data) if info.size else None)
    return trimmed(out.getvalue())


def gz(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def bundle(top="App.app"):
    """A complete bundle as the release packaging makes it: folders, an executable, a
    resource, a framework symlink climbing within the bundle and a hard link."""
    return [
        d(f"{top}/"),
        d(f"{top}/Contents/"),
        f(f"{top}/Contents/MacOS/velmora_widget", "new binary", 0o755),
        f(f"{top}/Contents/Info.plist", "<plist>1.2.0</plist>"),
        f(f"{top}/Contents/Resources/new.txt", "new resource"),
        sym(f"{top}/Contents/Frameworks/Lib.framework/Current", "../../Resources"),
        hard(f"{top}/Contents/Resources/copy.txt", f"{top}/Contents/Resources/new.txt"),
    ]


def bundle_by_gnu_tar():
    """The same bundle packed by GNU tar from a real folder, in its own (gnu) format."""
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "Other.app" / "Contents"
        (root / "MacOS").mkdir(parents=True)
        (root / "Resources").mkdir()
        (root / "Frameworks" / "Lib.framework").mkdir(parents=True)
        (root / "MacOS" / "velmora_widget").write_text("new binary")
        (root / "MacOS" / "velmora_widget").chmod(0o755)
        (root / "Info.plist").write_text("<plist>1.2.0</plist>")
        (root / "Resources" / "new.txt").write_text("new resource")
        os.link(root / "Resources" / "new.txt", root / "Resources" / "copy.txt")
        (root / "Frameworks" / "Lib.framework" / "Current").symlink_to("../../Resources")
        return trimmed(subprocess.run(
            ["tar", "--format=gnu", "--sort=name", f"--mtime=@{MTIME}", "--owner=0",
             "--group=0", "--numeric-owner", "-C", tmp, "-cf", "-", "Other.app"],
            check=True, capture_output=True).stdout)


def hostile_tars():
    a = "App.app/"
    cut = tar([d(a), f(a + "Contents/MacOS/velmora_widget", NOISE, 0o755)])
    return {
        "dotdot_after_the_top_folder.tar": tar([f(a + "Contents/ok"), f(a + "../outside/pwned")]),
        "dotdot_inside_the_path.tar": tar([f(a + "Contents/../../outside/pwned")]),
        "dotdot_as_the_first_component.tar": tar([f("../outside/pwned")]),
        "absolute_path.tar": tar([f("/velmora-fuzz-outside/pwned")]),
        "symlink_climbing_out.tar": tar(
            [sym(a + "Contents/esc", "../../outside"), f(a + "Contents/esc/pwned")]),
        "symlink_to_an_absolute_path.tar": tar(
            [sym(a + "esc", "/velmora-fuzz-outside"), f(a + "esc/pwned")]),
        "symlink_climbing_after_a_name.tar": tar([
            sym(a + "Contents/up", ".."), sym(a + "esc", "Contents/up/.."),
            f(a + "esc/outside/pwned")]),
        "symlink_to_the_folder_itself.tar": tar(
            [sym(a + "here", "."), sym(a + "Contents/top", ".."), f(a + "here/file")]),
        "path_through_an_earlier_symlink.tar": tar([
            d(a + "Contents/Resources/"), sym(a + "Contents/lnk", "Resources"),
            f(a + "Contents/lnk/pwned")]),
        "symlink_replaced_by_a_file.tar": tar(
            [sym(a + "Contents/lnk", "Resources"), f(a + "Contents/lnk")]),
        "symlink_replaced_by_a_folder.tar": tar(
            [sym(a + "Contents/lnk", "Resources"), d(a + "Contents/lnk/")]),
        "file_replaced_by_a_symlink.tar": tar(
            [f(a + "Contents/file"), sym(a + "Contents/file", "/velmora-fuzz-outside")]),
        "folder_replaced_by_a_file.tar": tar([d(a + "Contents/dir/"), f(a + "Contents/dir")]),
        "hard_link_out_through_dotdot.tar": tar(
            [hard(a + "Contents/h", a + "../outside/victim")]),
        "hard_link_to_an_absolute_path.tar": tar([hard(a + "Contents/h", "/etc/passwd")]),
        "hard_link_to_nothing_unpacked.tar": tar(
            [hard(a + "Contents/h", a + "Contents/missing")]),
        "hard_link_to_a_symlink.tar": tar(
            [sym(a + "Contents/s", "x"), hard(a + "Contents/h", a + "Contents/s")]),
        "hard_link_to_a_folder.tar": tar(
            [d(a + "Contents/dir/"), hard(a + "Contents/h", a + "Contents/dir")]),
        "hard_link_to_itself.tar": tar([hard(a + "Contents/h", a + "Contents/h")]),
        "fifo.tar": tar([entry(a + "Contents/fifo", tarfile.FIFOTYPE)]),
        "character_device.tar": tar(
            [entry(a + "Contents/null", tarfile.CHRTYPE, mode=0o666, dev=(1, 3))]),
        "block_device.tar": tar([entry(a + "Contents/disk", tarfile.BLKTYPE, dev=(8, 0))]),
        "a_file_as_the_top_level_entry.tar": tar([f("App.app")]),
        "two_top_level_folders.tar": tar([
            d(a), f(a + "Contents/MacOS/velmora_widget", "one", 0o755),
            d("Other.app/"), f("Other.app/Contents/MacOS/velmora_widget", "two", 0o755)]),
        "set_id_and_sticky_bits.tar": tar([
            d(a), d(a + "Contents/", 0o1777), f(a + "Contents/setuid", "x", 0o4755),
            f(a + "Contents/setgid", "x", 0o2755)]),
        "unreadable_folders.tar": tar([
            d(a), d(a + "Contents/", 0o000), f(a + "Contents/inside"),
            d(a + "Locked/", 0o555), f(a + "Locked/inside")]),
        "pax_path_with_dotdot.tar": tar(
            [entry(a + "Contents/ok", data="x", pax={"path": a + "../../outside/pwned"})]),
        "pax_linkpath_absolute.tar": tar([
            entry(a + "Contents/lnk", tarfile.SYMTYPE, mode=0o777, link="Resources",
                  pax={"linkpath": "/velmora-fuzz-outside"}),
            f(a + "Contents/lnk/pwned")]),
        "gnu_long_name_with_dotdot.tar": tar(
            [f(a + "Contents/" + "long/" * 24 + "../" * 27 + "outside/pwned")],
            tarfile.GNU_FORMAT),
        "gnu_long_link_target.tar": tar(
            [d(a), sym(a + "Contents/lnk", "../" * 40 + "velmora-fuzz-outside")],
            tarfile.GNU_FORMAT),
        "ustar_contiguous_file.tar": tar(
            [d(a), entry(a + "Contents/contiguous", tarfile.CONTTYPE, data="data")],
            tarfile.USTAR_FORMAT),
        "empty_archive.tar": tar([]),
        "truncated_inside_a_file.tar": cut[: len(cut) // 2],
    }


# ---- minisign -----------------------------------------------------------------------------


class Minisign:
    """A password-less key pair made by the `minisign` tool in a private folder."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir()
        self.public = self.folder / "key.pub"
        self.secret = self.folder / "key.sec"
        subprocess.run(["minisign", "-G", "-W", "-p", self.public, "-s", self.secret],
                       check=True, capture_output=True)

    def public_file(self):
        return self.public.read_text()

    def key_bytes(self):
        return base64.b64decode(self.public_file().splitlines()[1])

    def sign(self, data, legacy=False, comment=SIGNED_COMMENTS[0]):
        message = self.folder / "message"
        signature = self.folder / "message.minisig"
        message.write_bytes(data)
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", self.secret,
                        "-m", message, "-x", signature, "-t", comment],
                       check=True, capture_output=True)
        return signature.read_text()


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text).decode()


def key_file(key_line_bytes, comment="untrusted comment: minisign public key"):
    return f"{comment}\n{b64(key_line_bytes)}\n"


def cpp_string(name, value):
    pieces = [value[i:i + 88] for i in range(0, len(value), 88)]
    body = "\n".join(f'    "{p}"' for p in pieces)
    return f"constexpr std::string_view {name} =\n{body};\n"


def write_key_header(signer, other):
    impostor = signer.key_bytes()[:10] + other.key_bytes()[10:]
    comments = ",\n".join('    "' + c.replace("\t", "\\t") + '"' for c in SIGNED_COMMENTS)
    text = (
        "// The keys the signature target checks against, written by make_seeds.py together\n"
        "// with the signature seeds. The signing key's secret half was thrown away after it\n"
        "// signed the seeds. The impostor key carries the signing key's id with another\n"
        "// Ed25519 key, so only the signature check itself can tell it apart.\n"
        "#pragma once\n\n#include <array>\n#include <string_view>\n\n"
        "namespace velmora::fuzz {\n\n"
        + cpp_string("kSignaturePublicKey", b64(signer.public_file())) + "\n"
        + cpp_string("kImpostorPublicKey", b64(key_file(impostor))) + "\n"
        "// Every trusted comment that the signing key signed (UTF-8).\n"
        f"constexpr std::array<std::string_view, {len(SIGNED_COMMENTS)}> kSignedComments = {{\n"
        f"{comments}}};\n\n"
        "}  // namespace velmora::fuzz\n")
    (FUZZ / "minisign_signature_fuzz_key.h").write_text(text)


def signature_seeds(signer, other):
    t = "minisign_signature_fuzz"
    prehashed = signer.sign(PACKAGE)
    legacy = signer.sign(PACKAGE, legacy=True)
    lines = prehashed.splitlines()
    edited = "\n".join(lines[:2] + [lines[2] + " edited"] + lines[3:]) + "\n"
    for name, text in {
        "prehashed.minisig": prehashed,
        "legacy.minisig": legacy,
        "prehashed_crlf_without_final_newline.minisig": prehashed.replace("\n", "\r\n")[:-2],
        "prehashed_unicode_trusted_comment.minisig": signer.sign(
            PACKAGE, comment=SIGNED_COMMENTS[1]),
        "edited_trusted_comment.minisig": edited,
        "signed_by_another_key.minisig": other.sign(PACKAGE),
        "signature_of_another_package.minisig": signer.sign(b"another package", legacy=True),
    }.items():
        write(t, name, text)
    # As published in a manifest: base64 of the signature file.
    write(t, "prehashed.minisig.base64", b64(prehashed))
    write(t, "legacy.minisig.base64", b64(legacy) + "\n")
    return prehashed


def key_seeds(signer):
    t = "minisign_key_fuzz"
    pub = signer.public_file()
    key = signer.key_bytes()
    write(t, "key_file.pub", pub)
    write(t, "key_file.pub.base64", b64(pub))
    write(t, "key_file_crlf_without_final_newline.pub", pub.replace("\n", "\r\n")[:-2])
    write(t, "prehashed_algorithm_marker.pub", key_file(b"ED" + key[2:]))
    write(t, "key_line_too_short.pub", key_file(key[:-1]))
    write(t, "comment_line_only.pub", pub.splitlines()[0] + "\n")
    write(t, "signature_file_given_as_key.pub", signer.sign(PACKAGE))


# ---- manifests and versions ---------------------------------------------------------------


def manifest_seeds(signature):
    t = "manifest_fuzz"
    sig = b64(signature)
    url = "https://updates.example.com/widget/Velmora%20Widget-1.2.0.tar.gz"
    entry_ = {"url": url, "signature": sig}
    seeds = {
        "single_package.json": {
            "version": "1.2.0", "notes": "Faster start.", "pub_date": "2026-01-02T03:04:05Z",
            "url": url, "signature": sig},
        "platforms.json": {
            "version": "v1.2.0", "notes": None, "pub_date": "1996-12-19T16:39:57.52-08:00",
            "platforms": {
                "darwin-aarch64-app": entry_,
                "darwin-aarch64": {"url": "https://mirror.example.com/a.tar.gz",
                                   "signature": sig, "with_elevated_task": False},
                "linux-x86_64": {"url": "HTTPS://Updates.Example.com:443/b/../c?x=1#frag",
                                 "signature": sig},
            }},
        "platforms_short_keys_only.json": {
            "name": "1.2.0-beta.1+build.5", "platforms": {
                "darwin-aarch64": entry_, "linux-x86_64": entry_, "darwin-x86_64": entry_}},
        "platforms_null_single_package.json": {
            "version": "vv1.0.9+1", "platforms": None, "url": "https://[::1]:8443/p.tar.gz",
            "signature": sig, "pub_date": None},
        "pub_date_leap_second.json": {
            "version": "2.0.0", "pub_date": "2016-12-31T23:59:60z", "url": url,
            "signature": sig},
        "pub_date_a_word.json": {"version": "1.2.0", "pub_date": "yesterday", "url": url,
                                 "signature": sig},
        "single_package_without_signature.json": {"version": "1.2.0", "url": url},
        "platforms_without_a_signature.json": {
            "version": "1.2.0", "platforms": {"linux-x86_64-app": {"url": url}}},
        "version_as_a_number.json": {"version": 1.2, "url": url, "signature": sig},
        "notes_as_a_number.json": {"version": "1.2.0", "notes": 7, "url": url,
                                   "signature": sig},
        "pub_date_as_an_object.json": {"version": "1.2.0", "pub_date": {}, "url": url,
                                       "signature": sig},
        "url_as_a_boolean.json": {"version": "1.2.0", "url": True, "signature": sig},
        "signature_as_a_list.json": {"version": "1.2.0", "url": url, "signature": [sig]},
        "platforms_as_a_list.json": {"version": "1.2.0", "platforms": [entry_]},
        "platform_entry_as_a_string.json": {
            "version": "1.2.0", "platforms": {"darwin-aarch64-app": url}},
        "platform_entry_url_as_a_number.json": {
            "version": "1.2.0", "platforms": {"linux-x86_64": {"url": 5, "signature": ""}}},
        "relative_url.json": {"version": "1.2.0", "url": "/widget/p.tar.gz", "signature": sig},
        "not_an_object.json": ["1.2.0"],
    }
    for name, value in seeds.items():
        write(t, name, json.dumps(value, indent=2, ensure_ascii=False) + "\n")
    # Texts a JSON writer would not produce.
    write(t, "version_and_name.json",
          f'{{"version": "1.2.0", "name": "1.2.0", "url": "{url}", "signature": "{sig}"}}\n')
    write(t, "duplicate_member_in_a_platform_entry.json",
          '{"version": "1.2.0", "platforms": {"linux-x86_64": '
          f'{{"url": "{url}", "url": "https://evil.example.com/", "signature": "{sig}"}}}}}}\n')
    write(t, "escaped_names_and_utf8.json",
          '{"vers\\u0069on": "1.2.0", "notes": "\\u00e9t\\u00e9 \\ud83d\\ude00 \u00e9",'
          f' "url": "{url}", "signature": "{sig}"}}\n')
    write(t, "truncated.json", f'{{"version": "1.2.0", "url": "{url}", "sig')


def version_seeds():
    # Two versions in one input, split at the first blank, are compared both ways.
    for name, text in {
        "release": "1.0.9",
        "full_form": "1.2.0-beta.1+build.5",
        "build_metadata_ranks_above_none": "1.0.9+1 1.0.9",
        "pre_release_of_a_newer_version": "1.1.0-beta.1 1.0.9",
        "pre_release_ranks_below_release": "1.0.0-rc.1 1.0.0",
        "numeric_identifiers_by_value": "1.0.0-beta.11 1.0.0-beta.2",
        "numeric_below_alphanumeric": "1.0.0-alpha.1 1.0.0-alpha.beta",
        "longer_pre_release_ranks_higher": "1.0.0-alpha.1 1.0.0-alpha",
        "build_metadata_with_leading_zeros": "1.0.0+build.010 1.0.0+build.10",
        "hyphens_in_identifiers": "1.0.0-x-y-z.--+--.0-0 1.0.0-x-y-z.-",
        "largest_numbers": "18446744073709551615.18446744073709551615.18446744073709551615",
        "number_too_large": "18446744073709551616.0.0",
        "leading_zero": "01.2.3",
        "leading_zero_in_pre_release": "1.2.3-01",
        "leading_v": "v1.2.0",
        "two_components": "1.2",
        "empty_pre_release": "1.2.3-",
        "empty_identifier": "1.2.3-a..b",
        "non_ascii_identifier": "1.2.3-\u00e9t\u00e9",
    }.items():
        write("version_fuzz", name, text)


# ---- packages -----------------------------------------------------------------------------


def gzip_with_header_fields(data):
    """gzip written by hand with every optional header field: extra, name, comment, CRC."""
    flags = 0x02 | 0x04 | 0x08 | 0x10
    header = bytes([0x1F, 0x8B, 8, flags]) + (0).to_bytes(4, "little") + bytes([0, 3])
    extra = b"AP" + (4).to_bytes(2, "little") + b"velm"
    header += len(extra).to_bytes(2, "little") + extra + b"App.tar\0" + b"packaged\0"
    header += (zlib.crc32(header) & 0xFFFF).to_bytes(2, "little")
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    trailer = zlib.crc32(data).to_bytes(4, "little") + (len(data) & 0xFFFFFFFF).to_bytes(4, "little")
    return header + body + trailer


def package_seeds():
    good = tar(bundle())
    by_tar = bundle_by_gnu_tar()
    hostile = hostile_tars()
    t = "archive_tar_fuzz"
    write(t, "bundle.tar", good)
    write(t, "bundle_under_dot_slash.tar", tar(bundle("./Other.app")))
    write(t, "bundle_by_gnu_tar.tar", by_tar)
    for name, data in hostile.items():
        write(t, name, data)

    t = "archive_extract_fuzz"
    write(t, "bundle.tar.gz", gz(good))
    write(t, "bundle_by_gnu_tar_and_gzip.tar.gz",
          subprocess.run(["gzip", "-9", "-n"], input=by_tar, check=True,
                         capture_output=True).stdout)
    write(t, "gzip_header_fields.tar.gz", gzip_with_header_fields(good))
    half = len(good) // 2
    write(t, "two_gzip_members.tar.gz", gz(good[:half]) + gz(good[half:]))
    write(t, "trailing_garbage.tar.gz", gz(good) + b"not a gzip member")
    whole = gz(tar([d("App.app/"), f("App.app/Contents/MacOS/velmora_widget", NOISE, 0o755)]))
    write(t, "truncated_gzip.tar.gz", whole[: len(whole) // 2])
    write(t, "uncompressed.tar", good)
    write(t, "not_an_archive", b"Z" * 4096)
    for name in ("dotdot_after_the_top_folder.tar", "symlink_climbing_out.tar",
                 "hard_link_to_an_absolute_path.tar", "fifo.tar", "two_top_level_folders.tar"):
        write(t, name + ".gz", gz(hostile[name]))


def main():
    shutil.rmtree(SEEDS, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        signer = Minisign(Path(tmp) / "signer")
        other = Minisign(Path(tmp) / "other")
        write_key_header(signer, other)
        signature = signature_seeds(signer, other)
        key_seeds(signer)
        manifest_seeds(signature)
    version_seeds()
    package_seeds()
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", FUZZ / "minisign_signature_fuzz_key.h"], check=True)


if __name__ == "__main__":
    main()
