#!/usr/bin/python3
"""failover.dat packed and unpacked with struct, independently of the agent's code.

  failover_reference.py pack COUNT CURRENT OUT [NAME ADDRESS [ALIAS...]]...   (entries as "NAME,ADDR,ALIAS,...")
  failover_reference.py unpack FILE    prints count, current and one line per counted entry

Layout: entry count and current index as unsigned 32-bit big-endian; eleven entries of a 256-byte
zero-padded name, the IPv4 address as its 4 bytes, the alias count (32-bit big-endian) and three
4-byte alias addresses. 3044 bytes in all.
"""
import socket
import struct
import sys

HEAD = struct.Struct(">II")
ENTRY = struct.Struct(">256s4sI4s4s4s")
assert HEAD.size + 11 * ENTRY.size == 3044


def pack(count, current, entries):
    out = HEAD.pack(count, current)
    for i in range(11):
        if i < len(entries):
            fields = entries[i].split(",")
            name, address, aliases = fields[0], fields[1], fields[2:]
            raw = [socket.inet_aton(a) for a in aliases] + [b"\0" * 4] * (3 - len(aliases))
            out += ENTRY.pack(name.encode(), socket.inet_aton(address), len(aliases), *raw)
        else:
            out += ENTRY.pack(b"", b"\0" * 4, 0, b"\0" * 4, b"\0" * 4, b"\0" * 4)
    return out


def unpack(data):
    count, current = HEAD.unpack_from(data, 0)
    lines = ["%d %d" % (count, current)]
    for i in range(count):
        name, address, n, *aliases = ENTRY.unpack_from(data, HEAD.size + i * ENTRY.size)
        shown = [socket.inet_ntoa(a) for a in aliases[:n]]
        lines.append(",".join([name.rstrip(b"\0").decode(), socket.inet_ntoa(address)] + shown))
    return "\n".join(lines)


if __name__ == "__main__":
    if sys.argv[1] == "pack":
        with open(sys.argv[4], "wb") as f:
            f.write(pack(int(sys.argv[2]), int(sys.argv[3]), sys.argv[5:]))
    else:
        with open(sys.argv[2], "rb") as f:
            print(unpack(f.read()))
