#!/usr/bin/env python3
# Writes the SFTP decoder's seed corpus: server byte streams built from the
# packet layouts of draft-ietf-secsh-filexfer-02, in the order the fuzz target
# asks (version, realpath, stat, opendir/readdir, a download, an upload).
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "sftp_decode")
os.makedirs(here, exist_ok=True)


def u32(v):
    return struct.pack(">I", v)


def u64(v):
    return struct.pack(">Q", v)


def s(b):
    return u32(len(b)) + b


def pkt(t, body):
    return u32(len(body) + 1) + bytes([t]) + body


def status(i, code):
    return pkt(101, u32(i) + u32(code) + s(b"msg") + s(b"en"))


def name(i, entries):
    body = u32(i) + u32(len(entries))
    for fn, attrs in entries:
        body += s(fn) + s(b"-rw-r--r-- " + fn) + attrs
    return pkt(104, body)


plain_attrs = u32(0x5) + u64(10) + u32(0o100644)
ext_attrs = u32(0x8000000f) + u64(3) + u32(1) + u32(2) + u32(0o40755) + u32(5) + u32(6) + u32(1) + s(b"a@b") + s(b"c")

version = pkt(2, u32(3))
realpath = name(256, [(b"/home/u/a/b", u32(0))])
stat = pkt(105, u32(256) + plain_attrs)
opendir = pkt(102, u32(256) + s(b"dh"))
readdir = name(256, [(b"x", ext_attrs), (b"y", plain_attrs)]) + status(256, 1)
download = pkt(103, u32(256) + s(b"0123456789")) + status(257, 1) + status(258, 1) + status(259, 1)
upload = b"".join(status(256 + i, 0) for i in range(8))

seeds = {
    "happy_path": version + realpath + stat + opendir + readdir + download + upload,
    "version_extensions": pkt(2, u32(3) + s(b"posix-rename@openssh.com") + s(b"1")) + status(256, 2)
    + realpath + status(256, 3),
    "download_errors": version + status(256, 2) + status(256, 4) + status(256, 2) + status(256, 3)
    + pkt(103, u32(257) + s(b"x" * 4096)) + status(256, 4) + status(258, 1) + status(259, 1),
    "upload_errors": version + status(256, 2) + status(256, 2) + status(256, 2) + status(256, 2)
    + status(256, 1) + status(257, 0) + status(300, 0),
}
for key, data in seeds.items():
    with open(os.path.join(here, key), "wb") as f:
        f.write(data)
