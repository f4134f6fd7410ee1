#!/usr/bin/env python3
"""Writes the seed corpus of the capture_file fuzz target.

The first byte of each input selects what follows (see fuzz_capture_file.cpp):
bit 7 clear: frames of the link type that bits 0-2 pick (0 Ethernet, 1 Linux
cooked v1, 2 Linux cooked v2, 3 raw, 4 IPv4, 5 null, 6 loop, 7 802.11), each
behind a 2-byte big-endian length; bit 7 set: a whole pcap or pcapng file.
The seeds cover every link type with IPv4 and other frames, cut link
headers, VLAN tags, a datagram longer than we keep, and whole files both
sound and damaged (cut in a record, a record longer than the snapshot
length, an unknown link type, a bad magic number).

    python3 fuzz/make_capture_file_seeds.py [folder]
        (default: fuzz/corpus/capture_file)
"""

import os
import struct
import sys

sys.dont_write_bytecode = True  # no cache folder beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_seeds import icmp, igmp, ipv4, tcp, udp  # noqa: E402

ETHERNET, COOKED1, COOKED2, RAW, IPV4, NULL, LOOP, WIFI = range(8)
DLT = {ETHERNET: 1, COOKED1: 113, COOKED2: 276, RAW: 101, IPV4: 228, NULL: 0, LOOP: 108,
       WIFI: 105}

UDP = ipv4(17, udp(5353, 53, b"query"))
TCP = ipv4(6, tcp(40000, 80, 0x02, seq=1000))
ICMP = ipv4(1, icmp(8, 0, b"\x00\x07\x00\x01ping!"))
IGMP = ipv4(2, igmp(0x16, 0, (239, 1, 2, 3)))
IPV6 = bytes([0x60]) + bytes(39)


def ethernet(payload, ether_type=0x0800, tags=()):
    header = bytes(range(12))
    for tpid, vid in tags:
        header += struct.pack("!HH", tpid, vid)
    return header + struct.pack("!H", ether_type) + payload


def cooked1(payload, protocol=0x0800):
    return struct.pack("!HHH", 0, 1, 6) + bytes([0, 1, 2, 3, 4, 5, 0, 0]) + \
        struct.pack("!H", protocol) + payload


def cooked2(payload, protocol=0x0800):
    return struct.pack("!HHIHBB", protocol, 0, 2, 1, 0, 6) + bytes([0, 1, 2, 3, 4, 5, 0, 0]) + \
        payload


def null(payload, family=2, little_endian=True):
    return struct.pack("<I" if little_endian else "!I", family) + payload


FRAME = {
    ETHERNET: ethernet,
    COOKED1: cooked1,
    COOKED2: cooked2,
    RAW: lambda p: p,
    IPV4: lambda p: p,
    NULL: null,
    LOOP: lambda p: null(p, little_endian=False),
}

OTHER = {
    ETHERNET: ethernet(bytes(28), ether_type=0x0806),
    COOKED1: cooked1(IPV6, protocol=0x86DD),
    COOKED2: cooked2(IPV6, protocol=0x86DD),
    RAW: IPV6,
    IPV4: IPV6,
    NULL: null(IPV6, family=10),
    LOOP: null(IPV6, family=24, little_endian=False),
}


def frames(selector, *items):
    out = bytes([selector])
    for item in items:
        out += struct.pack("!H", len(item) & 0xFFFF) + item
    return out


# Whole capture files.

def pcap(link, records, snaplen=65535, magic=0xA1B2C3D4, order="<"):
    out = struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, snaplen, DLT[link])
    for i, record in enumerate(records):
        data, caplen, length = record if isinstance(record, tuple) else \
            (record, len(record), len(record))
        out += struct.pack(order + "IIII", 32707 + i, 42000 * (i + 1), caplen, length) + data
    return out


def pcapng(link, packets):
    def block(kind, body):
        return struct.pack("<II", kind, 12 + len(body)) + body + struct.pack("<I", 12 + len(body))

    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(0x00000001, struct.pack("<HHI", DLT[link], 0, 65535))
    for i, data in enumerate(packets):
        ts = (32707 + i) * 1000000 + 42000
        body = struct.pack("<IIIII", 0, ts >> 32, ts & 0xFFFFFFFF, len(data), len(data)) + data
        body += bytes(-len(body) % 4)
        out += block(0x00000006, body)
    # A simple packet block: no interface, no time stamp.
    frame = FRAME[link](UDP)
    body = struct.pack("<I", len(frame)) + frame
    out += block(0x00000003, body + bytes(-len(body) % 4))
    return out


def whole(data):
    return bytes([0x80]) + data


def seeds():
    s = {}
    for link in FRAME:
        f = FRAME[link]
        name = ["ethernet", "cooked_v1", "cooked_v2", "raw", "ipv4", "null", "loop"][link]
        s[f"frames_{name}"] = frames(link, f(UDP), f(TCP), OTHER[link], f(ICMP), f(IGMP))
        # Every frame cut inside its link header or its IPv4 header.
        s[f"frames_{name}_cut"] = frames(link, *[f(UDP)[:n] for n in range(0, 40, 3)])
        s[f"file_{name}"] = whole(pcap(link, [f(UDP), OTHER[link], f(TCP)]))
    s["frames_ethernet_vlan"] = frames(
        ETHERNET,
        ethernet(UDP, tags=[(0x8100, 100)]),
        ethernet(TCP, tags=[(0x88A8, 10), (0x8100, 20)]),
        ethernet(ICMP, tags=[(0x9100, 1)] * 12),
        ethernet(b"", tags=[(0x8100, 1)]))
    s["frames_cooked_v1_vlan"] = frames(COOKED1, cooked1(struct.pack("!HH", 5, 0x0800) + UDP,
                                                         protocol=0x8100))
    s["frames_null_both_orders"] = frames(NULL, null(UDP), null(UDP, little_endian=False),
                                          null(UDP, family=0x02000000, little_endian=False))
    s["frames_wifi"] = frames(WIFI, bytes(30) + UDP)
    s["frames_jumbo_datagram"] = frames(RAW, ipv4(17, udp(1, 2, b"J" * 9000)))

    s["file_big_endian"] = whole(pcap(ETHERNET, [ethernet(UDP), ethernet(ICMP)], order=">"))
    s["file_nanoseconds"] = whole(pcap(RAW, [UDP, TCP], magic=0xA1B23C4D))
    s["file_pcapng_ethernet"] = whole(pcapng(ETHERNET, [ethernet(UDP), ethernet(TCP)]))
    s["file_pcapng_cooked_v2"] = whole(pcapng(COOKED2, [cooked2(UDP)]))
    s["file_header_only"] = whole(pcap(RAW, []))
    s["file_empty"] = whole(b"")
    s["file_bad_magic"] = whole(b"this is no capture file at all")
    s["file_unknown_link_type"] = whole(pcap(WIFI, [bytes(30) + UDP]))
    sound = pcap(RAW, [UDP, TCP, ICMP])
    s["file_cut_in_record"] = whole(sound[:-10])
    s["file_cut_in_record_header"] = whole(sound[:24 + 16 + len(UDP) + 7])
    s["file_record_longer_than_snaplen"] = whole(pcap(RAW, [UDP, TCP], snaplen=30))
    s["file_caplen_above_length"] = whole(pcap(RAW, [(UDP, len(UDP), 20), TCP]))
    s["file_caplen_huge"] = whole(pcap(RAW, [UDP, (TCP, 0x7FFFFFFF, 0x7FFFFFFF)]))
    s["file_pcapng_cut"] = whole(pcapng(ETHERNET, [ethernet(UDP), ethernet(TCP)])[:-9])
    return s


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "capture_file")
    os.makedirs(folder, exist_ok=True)
    all_seeds = seeds()
    for name, data in sorted(all_seeds.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    print(f"wrote {len(all_seeds)} seeds to {folder}")


if __name__ == "__main__":
    main()
