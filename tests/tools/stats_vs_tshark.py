#!/usr/bin/env python3
"""Compares lumacap-cli's conversations and endpoints with tshark's.

Usage: stats_vs_tshark.py LUMACAP_CLI FILE
       stats_vs_tshark.py --csv CONVERSATIONS.csv ENDPOINTS.csv FILE

Runs `LUMACAP_CLI -r FILE -q --stats=all` (or reads the desktop program's
tables as its overview saved them as CSV) and tshark's conversation and
endpoint tables (IP defragmentation off, as the rows are one per datagram)
on the same file (tunnels not opened), and compares the datagram counts: every TCP and UDP
conversation by its ends and ports, every other datagram by its address
pair (tshark's IP tables count TCP and UDP too, so ours are summed per
pair), and every endpoint. Conversations folded into "other" at the bound
are compared as a total. Prints a summary line and each difference; exits
0 when everything agrees, 1 otherwise.
"""
import collections
import csv
import re
import subprocess
import sys


def ours(cli, path):
    out = subprocess.run([cli, "-r", path, "-q", "--stats=all"], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    tables = {}
    lines = out.splitlines()
    i = 0
    while i < len(lines):
        title = re.match(r"(Conversations|Endpoints): ", lines[i])
        if not title:
            i += 1
            continue
        header = re.split(r"\s{2,}", lines[i + 1].strip())
        rows = []
        i += 2
        while i < len(lines) and lines[i].strip():
            cells = lines[i].split()
            if cells[0] == "other":
                rows.append({"other": True, "cells": cells})
            elif len(cells) != len(header):
                sys.exit("cannot split a line into its %d columns: %r" % (len(header), lines[i]))
            else:
                rows.append(dict(zip(header, cells)))
            i += 1
        tables[title.group(1)] = rows
    return tables


def ours_csv(conversations, endpoints):
    tables = {}
    for title, path in (("Conversations", conversations), ("Endpoints", endpoints)):
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        for r in rows:
            first = next(iter(r.values()), "")
            if first == "other":
                r["other"] = True
            # The report writes "-" in an empty cell; the table leaves it empty.
            for k, v in list(r.items()):
                if v == "":
                    r[k] = "-"
        tables[title] = rows
    return tables


def tshark(path):
    tables = ["conv,ip", "conv,ipv6", "conv,tcp", "conv,udp", "endpoints,ip", "endpoints,ipv6"]
    # A tunnelled datagram is payload here, not a datagram of its own.
    argv = ["tshark", "-r", path, "-q", "-o", "ip.defragment:FALSE", "--disable-protocol", "gre"]
    for t in tables:
        argv += ["-z", t]
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    result = collections.defaultdict(dict)
    section = None
    for line in out.splitlines():
        m = re.match(r"(IPv4|IPv6|TCP|UDP) (Conversations|Endpoints)", line)
        if m:
            section = (m.group(1), m.group(2))
            continue
        words = line.split()
        if section is None or not words:
            continue
        def numbers(after):
            return [int(w.replace(",", "")) for w in words[after:] if re.fullmatch(r"[\d,]+", w)]
        if section[1] == "Conversations" and len(words) > 3 and words[1] == "<->":
            # A <-> B, then frames and bytes each way, then in total.
            result[section][frozenset((words[0], words[2]))] = numbers(3)[4]
        elif section[1] == "Endpoints" and re.fullmatch(r"[0-9a-fA-F:.]+", words[0]) and ("." in words[0] or ":" in words[0]):
            # Address, then its packets.
            result[section][words[0]] = numbers(1)[0]
    return result


def main():
    if sys.argv[1] == "--csv":
        path = sys.argv[4]
        mine = ours_csv(sys.argv[2], sys.argv[3])
    else:
        path = sys.argv[2]
        mine = ours(sys.argv[1], path)
    theirs = tshark(path)
    differences = []

    def compare(what, our, their, folded):
        agree = 0
        for key in set(our) | set(their):
            a, b = our.get(key, 0), their.get(key, 0)
            if a == b or (folded and a < b):
                agree += a == b
                continue
            differences.append("%s %s: lumacap %d, tshark %d" % (what, sorted(key) if isinstance(key, frozenset) else key, a, b))
        return agree

    conversations = mine.get("Conversations", [])
    folded = [r for r in conversations if r.get("other")]
    listed = [r for r in conversations if not r.get("other")]
    pairs = {"IPv4": collections.Counter(), "IPv6": collections.Counter()}
    ported = {"TCP": {}, "UDP": {}}
    for r in listed:
        n = int(r["Datagrams"])
        family = "IPv6" if ":" in r["Address A"] else "IPv4"
        pairs[family][frozenset((r["Address A"], r["Address B"]))] += n
        if r["Protocol"] in ported and r["Port A"] != "-" and family == "IPv4":
            key = frozenset((r["Address A"] + ":" + r["Port A"], r["Address B"] + ":" + r["Port B"]))
            ported[r["Protocol"]][key] = n
    agreed = 0
    for family in ("IPv4", "IPv6"):
        agreed += compare(family, pairs[family], theirs[(family, "Conversations")], bool(folded))
    for protocol in ("TCP", "UDP"):
        their = {k: v for k, v in theirs[(protocol, "Conversations")].items()
                 if not any(w.count(":") > 1 for w in k)}  # IPv4 ends only
        agreed += compare(protocol, ported[protocol], their, bool(folded))
    ends = {}
    for r in mine.get("Endpoints", []):
        if not r.get("other"):
            ends[r["Address"]] = int(r["Datagrams"])
    their_ends = dict(theirs[("IPv4", "Endpoints")])
    their_ends.update(theirs[("IPv6", "Endpoints")])
    agreed += compare("endpoint", ends, their_ends, any(r.get("other") for r in mine.get("Endpoints", [])))

    our_total = sum(int(r["Datagrams"]) for r in listed) + \
        sum(int(r["Datagrams"] if "Datagrams" in r else r["cells"][-12]) for r in folded)
    their_total = sum(theirs[("IPv4", "Conversations")].values()) + sum(theirs[("IPv6", "Conversations")].values())
    print("%d conversations listed, %d folded lines; %d tables' lines agree; datagrams: lumacap %d, tshark %d; %d differences"
          % (len(listed), len(folded), agreed, our_total, their_total, len(differences)))
    for d in differences[:50]:
        print(d)
    return 0 if not differences and our_total == their_total else 1


if __name__ == "__main__":
    sys.exit(main())
