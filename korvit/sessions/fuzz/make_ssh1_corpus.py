#!/usr/bin/python3
"""Writes the seed corpus of ssh1_protocol_fuzz: plain SSH-1 packets as a
server sends them before encryption starts (framing and CRC from the SSH 1.5
protocol description)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "ssh1_protocol")

TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)


def crc(data):
    v = 0
    for b in data:
        v = TABLE[(v ^ b) & 0xFF] ^ (v >> 8)
    return v


def packet(ptype, data):
    payload = bytes([ptype]) + data
    length = len(payload) + 4
    body = bytes(8 - length % 8) + payload
    return struct.pack(">I", length) + body + struct.pack(">I", crc(body))


def is_prime(n, rng):
    if n < 2 or n % 2 == 0:
        return n == 2
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for _ in range(32):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def small_key(bits, rng):
    # Small keys keep each replayed input cheap; sizes leave room for the
    # 32-byte session key under both layers of PKCS #1 padding.
    while True:
        p = rng.getrandbits(bits // 2) | (3 << (bits // 2 - 2)) | 1
        q = rng.getrandbits(bits // 2) | (3 << (bits // 2 - 2)) | 1
        if is_prime(p, rng) and is_prime(q, rng):
            return {"n": p * q, "e": 65537}


def mpint(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def public_key(mask):
    import random
    rng = random.Random(1)  # the same corpus on every run
    data = bytes(range(8))
    for k in (small_key(384, rng), small_key(512, rng)):
        data += struct.pack(">I", k["n"].bit_length()) + mpint(k["e"]) + mpint(k["n"])
    return packet(2, data + struct.pack(">III", 1, mask, 1 << 3))


def string(s):
    return struct.pack(">I", len(s)) + s


seeds = {
    "public_key": public_key((1 << 3) | (1 << 6)),
    "public_key_no_3des": public_key(1 << 2),
    "debug_ignore_disconnect": packet(36, string(b"hello")) + packet(32, string(b"xx")) +
    packet(1, string(b"bye")),
}
os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
sys.exit(0)
