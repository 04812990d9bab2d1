#!/usr/bin/env python3
"""Regenerates the key fixtures in ../testdata/keys from outside programs.

Keys are made by OpenSSL's command line; their numbers are read back with
python3-cryptography; ssh-keygen gives the OpenSSH public-key lines and MD5
fingerprints. The Korvit-format and SSH-1 key files are written here from the
file-format description, independently of the library's reader.

    /usr/bin/python3 tools/make_key_fixtures.py

Files per key K (rsa1024, rsa1023, rsa2048, dsa1024):
    K.pem, K.pub.pem     private and public key (PEM)
    K.numbers            one "name hex" line per number
    K.openssh            ssh-keygen's public-key line (not for rsa1023)
    K.md5                ssh-keygen's MD5 fingerprint ("MD5:aa:bb:...", not for rsa1023)
    K-none.key           Korvit-User-Key-File-2, unencrypted
    K-aes.key            the same, AES-256 encrypted under PASSPHRASE
    K.blob.hex           the SSH-2 public blob, as this script computes it
RSA keys also have K-v1.key (version 1, Private-Hash) and, for rsa1024,
the SSH-1 files rsa1024-ssh1-none.key / rsa1024-ssh1-3des.key with
rsa1024.ssh1blob.hex.
"""

import base64
import hashlib
import hmac
import os
import struct
import subprocess
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "testdata", "keys")
PASSPHRASE = b"correct horse battery"
COMMENT = "fixture key K"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def output(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode()


def string(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    b = n.to_bytes((n.bit_length() + 8) // 8, "big")  # a leading zero when the top bit is set
    return string(b)


def ssh1_int(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def base64_lines(b):
    text = base64.b64encode(b).decode()
    return [text[i:i + 64] for i in range(0, len(text), 64)]


def korvit_file(alg, comment, public, private, encrypt, version=2):
    encryption = "aes256-cbc" if encrypt else "none"
    if encrypt:
        pad = 16 - len(private) % 16
        private = private + hashlib.sha1(private).digest()[:pad] if pad != 16 else private
    if version == 2:
        macdata = b"".join(string(x) for x in (alg.encode(), encryption.encode(), comment.encode(), public, private))
        key = hashlib.sha1(b"korvit-private-key-file-mac-key" + (PASSPHRASE if encrypt else b"")).digest()
        mac_line = "Private-MAC: " + hmac.new(key, macdata, hashlib.sha1).hexdigest()
    else:
        mac_line = "Private-Hash: " + hashlib.sha1(private).hexdigest()
    stored = private
    if encrypt:
        k = hashlib.sha1(b"\0\0\0\0" + PASSPHRASE).digest() + hashlib.sha1(b"\0\0\0\1" + PASSPHRASE).digest()
        enc = Cipher(algorithms.AES(k[:32]), modes.CBC(bytes(16))).encryptor()
        stored = enc.update(private) + enc.finalize()
    pub_lines = base64_lines(public)
    priv_lines = base64_lines(stored)
    lines = ["Korvit-User-Key-File-%d: %s" % (version, alg), "Encryption: " + encryption, "Comment: " + comment,
             "Public-Lines: %d" % len(pub_lines)] + pub_lines + ["Private-Lines: %d" % len(priv_lines)] + \
        priv_lines + [mac_line]
    return ("\n".join(lines) + "\n").encode()


def des_cbc(key8, data, encrypt):
    # TripleDES with one 8-byte key is single DES.
    c = Cipher(algorithms.TripleDES(key8), modes.CBC(bytes(8)))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def ssh1_file(n, e, d, p, q, iqmp, comment, passphrase):
    check = os.urandom(2)
    private = check + check + ssh1_int(d) + ssh1_int(iqmp) + ssh1_int(q) + ssh1_int(p)
    private += bytes((8 - len(private) % 8) % 8)
    cipher = 3 if passphrase else 0
    if passphrase:
        k = hashlib.md5(passphrase).digest()
        # Two-key triple DES with three separate CBC passes (key 1, 2, 1).
        private = des_cbc(k[:8], private, True)
        private = des_cbc(k[8:], private, False)
        private = des_cbc(k[:8], private, True)
    body = bytes([0, cipher]) + bytes(4) + struct.pack(">I", n.bit_length()) + ssh1_int(n) + ssh1_int(e)
    body += string(comment.encode()) + private
    return b"SSH PRIVATE KEY FILE FORMAT 1.1\n" + body


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def make(name, genpkey_args, openssh=True):
    pem = os.path.join(OUT, name + ".pem")
    pub = os.path.join(OUT, name + ".pub.pem")
    run("openssl", "genpkey", "-out", pem, *genpkey_args)
    run("openssl", "pkey", "-in", pem, "-pubout", "-out", pub)
    if openssh:
        openssh_files(name, pub)
    with open(pem, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def openssh_files(name, pub):
    line = output("ssh-keygen", "-i", "-m", "PKCS8", "-f", pub).strip()
    write(name + ".openssh", line + "\n")
    tmp = os.path.join(OUT, name + ".tmp.pub")
    write(name + ".tmp.pub", line + " x\n")
    fp = output("ssh-keygen", "-l", "-E", "md5", "-f", tmp).split()[1]
    os.remove(tmp)
    write(name + ".md5", fp + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, bits in (("rsa1024", 1024), ("rsa1023", 1023), ("rsa2048", 2048)):
        # OpenSSH refuses moduli under 1,024 bits: no OpenSSH files for rsa1023.
        key = make(name, ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits], openssh=bits >= 1024)
        nums = key.private_numbers()
        n, e, d = nums.public_numbers.n, nums.public_numbers.e, nums.d
        p, q = max(nums.p, nums.q), min(nums.p, nums.q)  # the format wants p > q
        iqmp = pow(q, -1, p)
        write(name + ".numbers", "".join("%s %x\n" % kv for kv in
                                         (("n", n), ("e", e), ("d", d), ("p", p), ("q", q), ("iqmp", iqmp))))
        public = string(b"ssh-rsa") + mpint(e) + mpint(n)
        private = mpint(d) + mpint(p) + mpint(q) + mpint(iqmp)
        comment = COMMENT.replace("K", name)
        write(name + ".blob.hex", public.hex() + "\n")
        write(name + "-none.key", korvit_file("ssh-rsa", comment, public, private, False))
        write(name + "-aes.key", korvit_file("ssh-rsa", comment, public, private, True))
        write(name + "-v1.key", korvit_file("ssh-rsa", comment, public, private, False, version=1))
        if name == "rsa1024":
            blob1 = struct.pack(">I", n.bit_length()) + ssh1_int(e) + ssh1_int(n)
            write(name + ".ssh1blob.hex", blob1.hex() + "\n")
            write(name + "-ssh1-none.key", ssh1_file(n, e, d, p, q, iqmp, comment, None))
            write(name + "-ssh1-3des.key", ssh1_file(n, e, d, p, q, iqmp, comment, PASSPHRASE))

    params = os.path.join(OUT, "dsa1024.params")
    run("openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
        "-pkeyopt", "dsa_paramgen_q_bits:160", "-pkeyopt", "dsa_paramgen_md:sha1", "-out", params)
    key = make("dsa1024", ["-paramfile", params])
    os.remove(params)
    nums = key.private_numbers()
    pn = nums.public_numbers.parameter_numbers
    p, q, g, y, x = pn.p, pn.q, pn.g, nums.public_numbers.y, nums.x
    write("dsa1024.numbers", "".join("%s %x\n" % kv for kv in
                                     (("p", p), ("q", q), ("g", g), ("y", y), ("x", x))))
    public = string(b"ssh-dss") + mpint(p) + mpint(q) + mpint(g) + mpint(y)
    private = mpint(x)
    comment = COMMENT.replace("K", "dsa1024")
    write("dsa1024.blob.hex", public.hex() + "\n")
    write("dsa1024-none.key", korvit_file("ssh-dss", comment, public, private, False))
    write("dsa1024-aes.key", korvit_file("ssh-dss", comment, public, private, True))
    # Version 1 with a Private-Hash is accepted only for RSA keys.
    write("dsa1024-v1.key", korvit_file("ssh-dss", comment, public, private, False, version=1))
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    sys.exit(main())
