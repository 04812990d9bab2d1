#!/usr/bin/python3
"""A scripted SSH-1 (protocol 1.5) server for the client's tests.

Written from the protocol description (the SSH 1.5 protocol draft): binary
packets with random padding to a multiple of 8 and a CRC-32 (the ISO 3309
polynomial, no pre- or post-conditioning), the public-key message, the
session key encrypted with both server keys (PKCS #1 block type 2), the
ciphers (single DES, three-key triple DES as three CBC layers, Blowfish in
SSH-1's little-endian word order), zlib compression with a sync flush per
packet, and the authentication and session messages.

The connection is stdin/stdout (a socket). The scenario comes as JSON in
argv[1]. Every check that fails ends the peer with exit status 3 and a line
"PEER FAIL: ..." on stderr; a passed script exits 0.
"""
import hashlib
import json
import os
import struct
import sys
import zlib

import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

IN = sys.stdin.buffer.raw if hasattr(sys.stdin.buffer, "raw") else sys.stdin.buffer
OUT_FD = 1


def fail(text):
    sys.stderr.write("PEER FAIL: %s\n" % text)
    sys.stderr.flush()
    os._exit(3)


# --- CRC-32 as SSH-1 uses it: reflected polynomial 0xEDB88320, initial value
# 0, no final complement.
CRC_TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


def crc_ssh1(data):
    crc = 0
    for b in data:
        crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


# --- Ciphers (one state per direction, CBC chains across packets, IV zero).
def swap_words(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


class Direction:
    def __init__(self, cipher, key, outgoing):
        zero = bytes(8)

        def des(k, enc):
            c = Cipher(algorithms.TripleDES(k), modes.CBC(zero))
            return c.encryptor() if enc else c.decryptor()

        self.kind = cipher
        if cipher == 2:  # single DES: the first 8 key bytes
            self.layers = [des(key[0:8], outgoing)]
        elif cipher == 3:
            # Sender: encrypt k1, decrypt k2, encrypt k3; the receiver undoes
            # it in the opposite order.
            k1, k2, k3 = key[0:8], key[8:16], key[16:24]
            if outgoing:
                self.layers = [des(k1, True), des(k2, False), des(k3, True)]
            else:
                self.layers = [des(k3, False), des(k2, True), des(k1, False)]
        elif cipher == 6:
            c = Cipher(algorithms.Blowfish(key[0:32]), modes.CBC(zero))
            self.layers = [c.encryptor() if outgoing else c.decryptor()]
        else:
            fail("unknown cipher %d" % cipher)

    def apply(self, data):
        if self.kind == 6:
            data = swap_words(data)
        for layer in self.layers:
            data = layer.update(data)
        if self.kind == 6:
            data = swap_words(data)
        return data


# --- RSA with the key numbers of the fixtures (hex "n", "e", "d" lines).
def load_numbers(path):
    nums = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                nums[parts[0]] = int(parts[1], 16)
    return nums


def nbytes(n):
    return (n.bit_length() + 7) // 8


def mpint(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes(nbytes(n), "big")


def pkcs1_type2_encrypt(message, key):
    k = nbytes(key["n"])
    pad = b""
    while len(pad) < k - 3 - len(message):
        b = os.urandom(1)
        if b != b"\0":
            pad += b
    block = b"\0\x02" + pad + b"\0" + message
    return pow(int.from_bytes(block, "big"), key["e"], key["n"])


def pkcs1_type2_decrypt(value, key):
    k = nbytes(key["n"])
    block = pow(value, key["d"], key["n"]).to_bytes(k, "big")
    if block[0:2] != b"\0\x02":
        fail("session key layer is not PKCS #1 type 2 under this key")
    sep = block.index(b"\0", 2)
    if sep < 10:
        fail("PKCS #1 padding shorter than 8 bytes")
    return block[sep + 1:]


# --- Packets.
class Conn:
    def __init__(self):
        self.buf = b""
        self.cin = self.cout = None
        self.zin = self.zout = None

    def read(self, n):
        while len(self.buf) < n:
            chunk = os.read(0, 65536)
            if not chunk:
                fail("client closed the connection (wanted %d bytes)" % n)
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_line(self):
        line = b""
        while not line.endswith(b"\n"):
            line += self.read(1)
        return line

    def wait_close(self):
        # The client ends the connection after a fatal error.
        while os.read(0, 65536):
            pass

    def write(self, data):
        while data:
            n = os.write(OUT_FD, data)
            data = data[n:]

    def recv(self):
        length = struct.unpack(">I", self.read(4))[0]
        pad = 8 - length % 8
        body = self.read(pad + length)
        if self.cin:
            body = self.cin.apply(body)
        if crc_ssh1(body[:-4]) != struct.unpack(">I", body[-4:])[0]:
            fail("bad CRC from the client")
        payload = body[pad:-4]
        if self.zin:
            payload = self.zin.decompress(payload)
        return payload[0], payload[1:], pad

    def packet(self, ptype, data, corrupt_crc=False):
        payload = bytes([ptype]) + data
        if self.zout:
            payload = self.zout.compress(payload) + self.zout.flush(zlib.Z_SYNC_FLUSH)
        length = len(payload) + 4
        pad = 8 - length % 8
        body = os.urandom(pad) + payload
        crc = crc_ssh1(body)
        if corrupt_crc:
            crc ^= 1
        body += struct.pack(">I", crc)
        if self.cout:
            body = self.cout.apply(body)
        return struct.pack(">I", length) + body

    def send(self, ptype, data=b"", corrupt_crc=False):
        self.write(self.packet(ptype, data, corrupt_crc))


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def get_string(data, pos=0):
    n = struct.unpack(">I", data[pos:pos + 4])[0]
    return data[pos + 4:pos + 4 + n], pos + 4 + n


def get_mpint(data, pos=0):
    bits = struct.unpack(">H", data[pos:pos + 2])[0]
    n = (bits + 7) // 8
    return int.from_bytes(data[pos + 2:pos + 2 + n], "big"), pos + 2 + n


def expect(cond, text):
    if not cond:
        fail(text)


X11 = {}
HELD = []  # channel messages that arrived before the step that wants them


def recv_channel(conn, want):
    # The next channel message of type want (ignore messages skipped). The
    # client's channels run side by side, so a message of another type
    # waits for the step that wants it.
    for i, (ptype, data) in enumerate(HELD):
        if ptype == want:
            del HELD[i]
            return struct.unpack(">I", data[0:4])[0], data[4:]
    while True:
        ptype, data, _ = conn.recv()
        if ptype == 32:
            continue
        if ptype == want:
            return struct.unpack(">I", data[0:4])[0], data[4:]
        expect(ptype in (21, 22, 23, 24, 25, 29) and len(HELD) < 16,
               "channel message %d expected, got %d" % (want, ptype))
        HELD.append((ptype, data))


def close_exchange(conn, ours, theirs, server_first):
    # SSH-1 channel close: each side sends CLOSE (24) and CLOSE_CONFIRMATION
    # (25) once; the client answers a message of either kind that it has not
    # sent yet with the same kind.
    if server_first:
        conn.send(24, struct.pack(">I", theirs))
        rid, _ = recv_channel(conn, 24)
        expect(rid == ours, "close for channel %d, want %d" % (rid, ours))
    else:
        rid, _ = recv_channel(conn, 24)
        expect(rid == ours, "close for channel %d, want %d" % (rid, ours))
    conn.send(25, struct.pack(">I", theirs))
    rid, _ = recv_channel(conn, 25)
    expect(rid == ours, "close confirmation for channel %d, want %d" % (rid, ours))
    if not server_first:
        conn.send(24, struct.pack(">I", theirs))


def play_channel(conn, step):
    op = step["op"]
    ours = 100 + len(op)  # the server's channel number
    if op == "local":
        # The client opens a channel for a connection to its listening port.
        rid, data = recv_channel(conn, 29)
        host, pos = get_string(data)
        port = struct.unpack(">I", data[pos:pos + 4])[0]
        expect([host.decode(), port] == [step["host"], step["port"]], "port open to %r:%d" % (host, port))
        expect(pos + 4 == len(data), "port open with extra fields")
        conn.send(21, struct.pack(">II", rid, ours))
        got = b""
        while len(got) < len(step["data"]):
            r, d = recv_channel(conn, 23)
            expect(r == ours, "data for channel %d" % r)
            got += get_string(d)[0]
        expect(got == step["data"].encode(), "forwarded data %r" % got)
        conn.send(23, struct.pack(">I", rid) + string(step["reply"]))
        # The local client hangs up: the client closes first.
        close_exchange(conn, ours, rid, False)
    elif op in ("remote", "agent"):
        if op == "remote":
            conn.send(29, struct.pack(">I", ours) + string(step["host"]) + struct.pack(">I", step["port"]))
        else:
            conn.send(31, struct.pack(">I", ours))
        if step.get("refused"):
            rid, _ = recv_channel(conn, 22)
            expect(rid == ours, "open failure for %d" % rid)
            return
        rid, data = recv_channel(conn, 21)
        expect(rid == ours, "open confirmation for %d" % rid)
        theirs = struct.unpack(">I", data[0:4])[0]
        expect(theirs >= 256, "client channel number %d below 256" % theirs)
        payload = bytes.fromhex(step["hex"]) if "hex" in step else step["data"].encode()
        # In two pieces: the client must join them.
        half = len(payload) // 2
        conn.send(23, struct.pack(">I", theirs) + string(payload[:half]))
        conn.send(23, struct.pack(">I", theirs) + string(payload[half:]))
        want = bytes.fromhex(step["reply_hex"]) if "reply_hex" in step else step["reply"].encode()
        got = b""
        while len(got) < len(want):
            r, d = recv_channel(conn, 23)
            expect(r == ours, "data for channel %d" % r)
            got += get_string(d)[0]
        expect(got == want, "channel answer %r, want %r" % (got, want))
        close_exchange(conn, ours, theirs, True)
    elif op == "halfopen":
        # A close for the channel the client is still opening: fatal.
        rid, _ = recv_channel(conn, 29)
        conn.send(24, struct.pack(">I", rid))
        conn.wait_close()
        os._exit(0)
    elif op == "x11":
        # The server's X11 open (no originator: the client's protocol flags
        # do not ask for it), then a remote X client's connection set-up.
        conn.send(27, struct.pack(">I", ours))
        if step.get("refused"):
            rid, _ = recv_channel(conn, 22)
            expect(rid == ours, "open failure for %d" % rid)
            return
        rid, data = recv_channel(conn, 21)
        expect(rid == ours, "open confirmation for %d" % rid)
        theirs = struct.unpack(">I", data[0:4])[0]
        name = b"MIT-MAGIC-COOKIE-1"
        cookie = bytes(16) if step.get("wrong_cookie") else X11["cookie"]
        # X Window System protocol, connection set-up: byte order "l", 11.0,
        # the authorisation name and data lengths, each padded to 4.
        setup = b"l\0" + struct.pack("<HHHH", 11, 0, len(name), len(cookie)) + b"\0\0"
        setup += name + bytes(-len(name) % 4) + cookie + bytes(-len(cookie) % 4)
        conn.send(23, struct.pack(">I", theirs) + string(setup[:10]))
        conn.send(23, struct.pack(">I", theirs) + string(setup[10:]))
        got = b""
        want = len(step.get("answer", ""))
        while len(got) < max(want, 8):
            r, d = recv_channel(conn, 23)
            expect(r == ours, "data for channel %d" % r)
            got += get_string(d)[0]
            if step.get("wrong_cookie") and len(got) >= 8:
                want = 8 + 4 * struct.unpack("<H", got[6:8])[0]
        if step.get("wrong_cookie"):
            expect(got[0] == 0 and got[2:6] == struct.pack("<HH", 11, 0), "set-up failure header %r" % got[:8])
            expect(got[8:8 + got[1]] == step["reason"].encode(), "set-up failure reason %r" % got[8:])
            close_exchange(conn, ours, theirs, False)
        else:
            expect(got == step["answer"].encode(), "X server answer %r" % got)
            close_exchange(conn, ours, theirs, True)
    else:
        fail("unknown channel step %r" % op)


MARKER = b".:qor-prompt:.#"


def play_shell(conn):
    # A shell that takes the Bourne-like prompt command: each line entered
    # (ended by a carriage return) is echoed, "echo X" prints X, and the
    # prompt comes back; "exit" ends the session with status 0.
    conn.send(17, string(b"$ "))
    line = b""
    while True:
        ptype, data, _ = conn.recv()
        if ptype in (11, 32):
            continue
        expect(ptype == 16, "stdin data expected in the shell, got %d" % ptype)
        for b in get_string(data)[0]:
            if b != 13:
                line += bytes([b])
                continue
            out = line + b"\r\n"
            if line == b"exit":
                conn.send(17, string(out))
                conn.send(20, struct.pack(">I", 0))
                ptype, _, _ = conn.recv()
                expect(ptype == 33, "exit confirmation expected, got %d" % ptype)
                return
            if line.startswith(b"echo "):
                out += line[5:] + b"\r\n"
            conn.send(17, string(out + MARKER))
            line = b""


def accept_one():
    # TCP mode: the port goes to stdout as one line, then the accepted
    # connection takes the place of stdin and stdout.
    import socket
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    os.write(1, b"%d\n" % srv.getsockname()[1])
    c, _ = srv.accept()
    srv.close()
    os.dup2(c.fileno(), 0)
    os.dup2(c.fileno(), 1)
    c.close()


def main():
    sc = json.loads(sys.argv[1])
    if sc.get("listen"):
        accept_one()
    conn = Conn()
    conn.write(b"SSH-1.5-ScriptedPeer_1.0\n")
    line = conn.read_line()
    expect(line.startswith(b"SSH-1.5-"), "client identification %r" % line)

    server_key = load_numbers(sc["server_key"])
    host_key = load_numbers(sc["host_key"])
    cookie = os.urandom(8)
    data = cookie
    for key in (server_key, host_key):
        data += struct.pack(">I", key["n"].bit_length()) + mpint(key["e"]) + mpint(key["n"])
    data += struct.pack(">III", 1, sc["ciphers"], sc["auth"])
    if sc.get("first_packet") == "not_public_key":
        conn.send(15)
        conn.wait_close()
        return
    conn.send(2, data, corrupt_crc=sc.get("corrupt_crc", False))
    if sc.get("corrupt_crc"):
        conn.wait_close()
        return

    ptype, data, _ = conn.recv()
    expect(ptype == 3, "session key message expected, got %d" % ptype)
    cipher = data[0]
    expect(data[1:9] == cookie, "cookie not echoed")
    bits = struct.unpack(">H", data[9:11])[0]
    enc = data[11:11 + (bits + 7) // 8]
    expect(struct.unpack(">I", data[11 + len(enc):15 + len(enc)])[0] == 1, "client protocol flags")
    expect(sc["ciphers"] & (1 << cipher), "cipher %d not offered" % cipher)
    if "expect_cipher" in sc:
        expect(cipher == sc["expect_cipher"], "cipher %d chosen, %d expected" % (cipher, sc["expect_cipher"]))
    # The larger key encrypted last, so it is undone first.
    small, large = sorted((server_key, host_key), key=lambda k: k["n"])
    if nbytes(server_key["n"]) == nbytes(host_key["n"]):
        small, large = host_key, server_key
    inner = pkcs1_type2_decrypt(int.from_bytes(enc, "big"), large)
    session_key = pkcs1_type2_decrypt(int.from_bytes(inner, "big"), small)
    expect(len(session_key) == 32, "session key of %d bytes" % len(session_key))
    session_id = hashlib.md5(host_key["n"].to_bytes(nbytes(host_key["n"]), "big") +
                             server_key["n"].to_bytes(nbytes(server_key["n"]), "big") + cookie).digest()
    session_key = bytes(a ^ b for a, b in zip(session_key[:16], session_id)) + session_key[16:]
    conn.cin = Direction(cipher, session_key, False)
    conn.cout = Direction(cipher, session_key, True)

    if sc.get("attack"):
        # A packet whose cipher text repeats a block, as the CRC compensation
        # attack must produce.
        length = sc["attack"]
        block = os.urandom(8)
        conn.write(struct.pack(">I", length) + block * ((8 - length % 8 + length) // 8))
        conn.wait_close()
        return
    conn.send(14)

    ptype, data, _ = conn.recv()
    expect(ptype == 4, "user message expected, got %d" % ptype)
    user = get_string(data)[0].decode()
    expect(user == sc.get("user", user), "user %r" % user)
    if sc.get("debug_and_disconnect"):
        conn.send(36, string("checking things"))
        conn.send(1, string("go away"))
        conn.wait_close()
        return
    if sc.get("bogus_string"):
        conn.send(17, struct.pack(">I", 10) + b"short")
        conn.wait_close()
        return
    conn.send(15)

    auth_log = []
    user_key = load_numbers(sc["user_key"]) if "user_key" in sc else None
    pending = []  # packets since the last reply: the camouflage
    authenticated = False
    while not authenticated:
        ptype, data, pad = conn.recv()
        if ptype == 32:
            pending.append((ptype, data))
            continue
        if ptype == 9:
            pending.append((ptype, data))
            password = get_string(data)[0]
            # Camouflage: every string length of the password's group, in
            # order, one of them the password and the rest non-zero noise.
            L = len(password)
            want = list(range(0, 16)) if L < 16 else list(range(L & ~7, (L & ~7) + 8))
            if sc.get("expect_camouflage", True):
                # The packets of the longer lengths follow the password.
                while len(pending) < len(want):
                    t, d, _ = conn.recv()
                    expect(t == 32, "message %d inside the camouflage" % t)
                    pending.append((t, d))
                lengths = [len(get_string(d)[0]) for _, d in pending]
                expect(lengths == want, "camouflage lengths %r, want %r" % (lengths, want))
                for t, d in pending:
                    s = get_string(d)[0]
                    expect(t == 9 or (t == 32 and 0 not in s), "noise packet with zero byte or wrong type")
                expect(sum(1 for t, _ in pending if t == 9) == 1, "one password packet")
            pending = []
            auth_log.append("password:" + password.decode(errors="replace"))
            if password.decode(errors="replace") == sc.get("password"):
                conn.send(14)
                authenticated = True
            else:
                conn.send(15)
            continue
        expect(not pending, "ignore messages before a %d message" % ptype)
        if ptype == 6:
            n = get_mpint(data)[0]
            if user_key is None or n != user_key["n"]:
                auth_log.append("rsa:unknown")
                conn.send(15)
                continue
            challenge = os.urandom(32)
            conn.send(7, mpint(pkcs1_type2_encrypt(challenge, user_key)))
            ptype, data, _ = conn.recv()
            expect(ptype == 8, "RSA response expected, got %d" % ptype)
            good = data == hashlib.md5(challenge + session_id).digest()
            auth_log.append("rsa:" + ("good" if good else "bad"))
            if good:
                conn.send(14)
                authenticated = True
            else:
                conn.send(15)
        elif ptype in (39, 70):
            kind = "tis" if ptype == 39 else "ccard"
            challenge = sc.get(kind + "_challenge")
            if challenge is None:
                auth_log.append(kind + ":declined")
                conn.send(15)
                continue
            conn.send(40 if kind == "tis" else 71, string(challenge))
            ptype, data, _ = conn.recv()
            expect(ptype == (41 if kind == "tis" else 72), "%s response expected, got %d" % (kind, ptype))
            answer = get_string(data)[0].decode()
            auth_log.append(kind + ":" + answer)
            if answer == sc.get(kind + "_answer"):
                conn.send(14)
                authenticated = True
            else:
                conn.send(15)
        elif ptype == 1:
            auth_log.append("disconnect:" + get_string(data)[0].decode())
            break
        else:
            fail("unexpected message %d during authentication" % ptype)
    if "expect_auth" in sc:
        expect(auth_log == sc["expect_auth"], "authentication went %r, want %r" % (auth_log, sc["expect_auth"]))
    if not authenticated:
        return

    # Session set-up requests, then the command.
    requests = []
    while True:
        ptype, data, _ = conn.recv()
        if ptype == 10:
            term, pos = get_string(data)
            rows, cols, xp, yp = struct.unpack(">IIII", data[pos:pos + 16])
            expect(data[pos + 16:] == b"\0", "terminal modes not ended by a single 0")
            if "expect_pty" in sc:
                expect([term.decode(), rows, cols, xp, yp] == sc["expect_pty"],
                       "pty request %r" % [term.decode(), rows, cols, xp, yp])
            conn.send(14 if sc.get("allow_pty", True) else 15)
        elif ptype == 37:
            level = struct.unpack(">I", data)[0]
            expect(level == 6, "compression level %d" % level)
            if sc.get("compression"):
                conn.send(14)
                conn.zout = zlib.compressobj(6)
                conn.zin = zlib.decompressobj()
            else:
                conn.send(15)
        elif ptype == 11:
            continue
        elif ptype == 30:
            requests.append(["agent"])
            conn.send(14 if sc.get("agent_fwd") else 15)
        elif ptype == 34:
            proto, pos = get_string(data)
            cookie, pos = get_string(data, pos)
            screen = struct.unpack(">I", data[pos:pos + 4])[0]
            requests.append(["x11", proto.decode(), len(cookie), screen])
            X11["cookie"] = bytes.fromhex(cookie.decode())
            conn.send(14 if sc.get("x11") else 15)
        elif ptype == 28:
            port = struct.unpack(">I", data[0:4])[0]
            host, pos = get_string(data, 4)
            dport = struct.unpack(">I", data[pos:pos + 4])[0]
            requests.append(["rfwd", port, host.decode(), dport])
            conn.send(15 if port in sc.get("refuse_rfwd", []) else 14)
        elif ptype in (12, 13):
            command = get_string(data)[0].decode() if ptype == 13 else ""
            expect(command == sc.get("command", ""), "command %r" % command)
            break
        else:
            fail("unexpected message %d during session set-up" % ptype)

    if "expect_requests" in sc:
        expect(requests == sc["expect_requests"], "set-up requests %r, want %r" % (requests, sc["expect_requests"]))
    if sc.get("shell"):
        play_shell(conn)
        return
    for step in sc.get("channels", []):
        play_channel(conn, step)
    expect(not HELD, "channel messages nobody asked for: %r" % [t for t, _ in HELD])
    for chunk in sc.get("stdout", []):
        conn.send(17, string(chunk))
    for chunk in sc.get("stderr", []):
        conn.send(18, string(chunk))
    if sc.get("echo_stdin"):
        ptype, data, _ = conn.recv()
        expect(ptype == 16, "stdin data expected, got %d" % ptype)
        conn.send(17, string(get_string(data)[0]))
        ptype, data, _ = conn.recv()
        expect(ptype == 19, "EOF expected, got %d" % ptype)
    conn.send(20, struct.pack(">I", sc.get("exit", 0)))
    ptype, _, _ = conn.recv()
    expect(ptype == 33, "exit confirmation expected, got %d" % ptype)


if __name__ == "__main__":
    main()
    sys.exit(0)
