#!/usr/bin/env python3
"""Writes the seed corpus of the pipeline fuzz target.

Each file is one input of fuzz_pipeline: the first byte selects the filters
(bit 0 ProtocolOther, 1 TCP port filter on, 2 TCP exclude, 3 UDP port filter
on, 4 UDP exclude, 5 IP address filter on, 6 IP exclude; the target sets TCP
port 80, UDP port 53 and address 0.0.0.0), the rest is the datagram from its
IPv4 header on. The seeds reach every decoder, every filter and the odd
header lengths, so the fuzzer starts from inputs that get past the first
checks.

    python3 fuzz/make_seeds.py [folder]   (default: fuzz/corpus/pipeline)
"""

import os
import struct
import sys

ALL_PROTOCOLS = 0x01  # bit 0 keeps other protocols; every filter off


def ipv4(protocol, body, src=(10, 0, 0, 1), dst=(10, 0, 0, 2), ihl=5, total=None):
    header_len = max(ihl, 5) * 4
    if total is None:
        total = header_len + len(body)
    header = bytearray(header_len)
    header[0] = 0x40 | (ihl & 0x0F)
    struct.pack_into("!H", header, 2, total & 0xFFFF)
    header[8] = 64
    header[9] = protocol
    header[12:16] = bytes(src)
    header[16:20] = bytes(dst)
    for i in range(20, header_len):
        header[i] = 0x01  # NOP options
    return bytes(header) + body


def tcp(sport, dport, flags, payload=b"", seq=1, ack=0, window=502, data_offset=5):
    header_len = max(data_offset, 5) * 4
    header = bytearray(header_len)
    struct.pack_into("!HHIIBBH", header, 0, sport, dport, seq, ack,
                     (data_offset & 0x0F) << 4, flags, window)
    for i in range(20, header_len):
        header[i] = 0x01
    return bytes(header) + payload


def udp(sport, dport, payload=b"", length=None):
    if length is None:
        length = 8 + len(payload)
    return struct.pack("!HHHH", sport, dport, length & 0xFFFF, 0) + payload


def icmp(icmp_type, code, rest=b""):
    return bytes([icmp_type, code, 0x12, 0x34]) + rest


def igmp(igmp_type, max_resp, group=(224, 0, 0, 251), rest=b""):
    return bytes([igmp_type, max_resp, 0xAB, 0xCD]) + bytes(group) + rest


def seeds():
    http = b"GET / HTTP/1.1\r\nHost: example\r\n\r\n"
    quoted = ipv4(17, udp(5353, 33434))
    return {
        "icmp_echo_request": (ALL_PROTOCOLS, ipv4(1, icmp(8, 0, b"\x00\x01\x00\x02" + bytes(range(32))))),
        "icmp_port_unreachable": (ALL_PROTOCOLS, ipv4(1, icmp(3, 3, bytes(4) + quoted))),
        "icmp_time_exceeded": (ALL_PROTOCOLS, ipv4(1, icmp(11, 0, bytes(4) + quoted))),
        "icmp_router_solicitation": (ALL_PROTOCOLS, ipv4(1, icmp(10, 0, bytes(4)))),
        "icmp_router_advertisement": (ALL_PROTOCOLS, ipv4(1, icmp(9, 0, bytes([1, 2, 0, 30, 10, 0, 0, 1, 0, 0, 0, 7])))),
        "igmp_query_ip_options": (ALL_PROTOCOLS, ipv4(2, igmp(0x11, 100, (0, 0, 0, 0)), ihl=6)),
        "igmp_v3_report": (ALL_PROTOCOLS, ipv4(2, igmp(0x22, 0, (0, 0, 0, 1), bytes([4, 0, 0, 0, 239, 1, 2, 3])))),
        "tcp_syn_port_filter_include": (0x03, ipv4(6, tcp(51000, 80, 0x02, seq=0x80000000, data_offset=10))),
        "tcp_http_port_filter_exclude": (0x07, ipv4(6, tcp(1025, 8080, 0x18, http, seq=4294967295, ack=77))),
        "tcp_all_flags": (ALL_PROTOCOLS, ipv4(6, tcp(65535, 65535, 0xFF, b"x"))),
        "tcp_data_offset_zero": (ALL_PROTOCOLS, ipv4(6, tcp(1, 2, 0x10, b"abcdef", data_offset=0))),
        "tcp_total_length_short": (ALL_PROTOCOLS, ipv4(6, tcp(1, 2, 0x10, b"abc"), total=30)),
        "tcp_total_length_long": (ALL_PROTOCOLS, ipv4(6, tcp(1, 2, 0x10, b"abc"), total=1500)),
        "tcp_header_cut": (ALL_PROTOCOLS, ipv4(6, tcp(1, 2, 0x10))[:35]),
        "udp_dns_port_filter_include": (0x09, ipv4(17, udp(1024, 53, b"\x12\x34\x01\x00\x00\x01" + bytes(6)))),
        "udp_port_filter_exclude": (0x19, ipv4(17, udp(53, 1024, b"answer"))),
        "udp_length_field_disagrees": (ALL_PROTOCOLS, ipv4(17, udp(1, 2, b"payload", length=4000))),
        "other_protocol_89": (ALL_PROTOCOLS, ipv4(89, bytes(range(24)), ihl=15)),
        "other_protocol_filtered": (0x00, ipv4(47, bytes(8))),
        "ip_filter_include_zero_address": (0x21, ipv4(17, udp(68, 67, b"dhcp"), src=(0, 0, 0, 0), dst=(255, 255, 255, 255))),
        "ip_filter_exclude": (0x61, ipv4(6, tcp(1, 2, 0x10), src=(0, 0, 0, 0))),
        "header_length_below_five": (ALL_PROTOCOLS, ipv4(6, tcp(1, 2, 0x10), ihl=4)),
        "header_longer_than_received": (ALL_PROTOCOLS, ipv4(1, b"", ihl=15)[:40]),
        "shorter_than_ipv4_header": (ALL_PROTOCOLS, bytes([0x45, 0, 0, 19]) + bytes(15)),
    }


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "pipeline")
    os.makedirs(folder, exist_ok=True)
    for name, (selector, datagram) in sorted(seeds().items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes([selector]) + datagram)
    print(f"wrote {len(seeds())} seeds to {folder}")


if __name__ == "__main__":
    main()
