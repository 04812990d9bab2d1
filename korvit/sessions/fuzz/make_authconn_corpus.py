#!/usr/bin/python3
"""Writes the seed corpus of ssh2_authconn_fuzz: a mode byte, then records of
a type byte, a 16-bit length and a payload (type 0 typed input, type 255 a call
of the owning connection, any other type a packet of that type, its fields as
RFC 4252, 4254 and 4256 lay them out)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "ssh2_authconn")

MAIN = 256  # our number for the session channel after the scripted start


def u32(v):
    return struct.pack(">I", v)


def s(text):
    if isinstance(text, str):
        text = text.encode()
    return u32(len(text)) + text


def rec(kind, payload=b""):
    return bytes([kind]) + struct.pack(">H", len(payload)) + payload


def agent_message(body):
    return u32(len(body)) + body


SEEDS = {
    # Main loop: data, standard error, window, exit status, end and close.
    "main_loop": (3, [
        rec(94, u32(MAIN) + s("hello\n")),
        rec(95, u32(MAIN) + u32(1) + s("warn\n")),
        rec(93, u32(MAIN) + u32(4096)),
        rec(0, b"typed line\r"),
        rec(80, s("keepalive@openssh.com") + b"\x01"),
        rec(98, u32(MAIN) + s("exit-status") + b"\x00" + u32(0)),
        rec(96, u32(MAIN)),
        rec(97, u32(MAIN)),
    ]),
    # A server-opened channel for a remote forwarding, then one refused.
    "remote_forward": (3 | 0x10, [
        rec(90, s("forwarded-tcpip") + u32(9) + u32(32768) + u32(16384) + s("127.0.0.1") + u32(4000)
            + s("10.0.0.1") + u32(5555)),
        rec(94, u32(MAIN + 1) + s("GET / HTTP/1.0\r\n\r\n")),
        rec(96, u32(MAIN + 1)),
        rec(97, u32(MAIN + 1)),
        rec(90, s("forwarded-tcpip") + u32(10) + u32(100) + u32(100) + s("x") + u32(4001) + s("y") + u32(1)),
        rec(90, s("x11") + u32(11) + u32(100) + u32(100) + s("127.0.0.1") + u32(6010)),
    ]),
    # The forwarded agent: a request split across two data messages.
    "agent_channel": (3 | 0x08, [
        rec(90, s("auth-agent@openssh.com") + u32(12) + u32(32768) + u32(16384)),
        rec(94, u32(MAIN + 1) + s(agent_message(b"\x0b")[:3])),
        rec(94, u32(MAIN + 1) + s(agent_message(b"\x0b")[3:])),
        rec(94, u32(MAIN + 1) + s(agent_message(b"\x0d" + s("blob") + s("data") + u32(0)))),
        rec(96, u32(MAIN + 1)),
        rec(97, u32(MAIN + 1)),
    ]),
    # Authentication: agent key accepted and signed, then keyboard-interactive.
    "auth_methods": (1, [
        rec(51, s("publickey,keyboard-interactive,password") + b"\x00"),
        rec(60, s("ssh-rsa") + s("blob")),
        rec(51, s("keyboard-interactive,password") + b"\x00"),
        rec(60, s("name") + s("instruction") + s("") + u32(2) + s("Password: ") + b"\x00" + s("Code: ") + b"\x01"),
        rec(53, s("banner\n") + s("en")),
        rec(51, s("password") + b"\x01"),
        rec(52),
    ]),
    # The configured key file (mode 128): offer accepted, signed, refused.
    "key_file": (1 | 0x80, [
        rec(51, s("publickey") + b"\x00"),
        rec(51),  # the agent key refused
        rec(60),  # the key file's offer accepted
    ]),
    # No prompt hook: the password and a keyboard-interactive answer typed.
    "typed_answers": (1 | 0x20, [
        rec(51, s("keyboard-interactive,password") + b"\x00"),
        rec(60, s("") + s("") + s("") + u32(1) + s("User: ") + b"\x01"),
        rec(0, b"bob\x7fb\r"),
        rec(51, s("password") + b"\x00"),
        rec(0, b"pass\x15word\r"),
        rec(52),
    ]),
    # The user name asked for, then typed.
    "user_name": (0 | 0x40 | 0x20, [
        rec(6, s("ssh-userauth")),
        rec(0, b"alice\x08e\r"),
        rec(51, s("password") + b"\x00"),
        rec(0, b"\x03"),
    ]),
    # Set-up waits: the peer's own traffic, a refused command and the fallback.
    "setup": (2, [
        rec(80, s("hostkeys-00@openssh.com") + b"\x01" + s("key")),
        rec(91, u32(MAIN) + u32(3) + u32(0) + u32(32768)),
        rec(93, u32(MAIN) + u32(100)),
        rec(98, u32(MAIN) + s("keepalive@openssh.com") + b"\x01"),
        rec(99, u32(MAIN)),
        rec(100, u32(MAIN)),
        rec(99, u32(MAIN)),
    ]),
    # Calls of the owning connection and a forwarded connection we open.
    "owner_calls": (3 | 0x04, [
        rec(255, b"\x00\x01"),
        rec(255, b"\x00\x0c"),
        rec(255, b"\x01\x50\x18"),
        rec(255, b"\x04\x50"),
        rec(91, u32(MAIN + 1) + u32(20) + u32(10) + u32(16384)),
        rec(93, u32(MAIN + 1) + u32(1000)),
        rec(255, b"\x03\x01"),
        rec(255, b"\x04\x51"),
        rec(92, u32(MAIN + 2) + u32(2) + s("refused") + s("en")),
        rec(97, u32(MAIN + 1)),
        rec(255, b"\x02\x10"),
    ]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (mode, records) in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([mode]) + b"".join(records))


if __name__ == "__main__":
    main()
