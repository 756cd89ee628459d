#!/usr/bin/python3
"""Makes a larger ClassBench rule set and trace out of a real one.

    bench/scale-sets.py RULES TRACE COUNT OUT_RULES OUT_TRACE [--packets P] [--seed S]
                        [--family ipv4|ipv6]

The rule set is copies of RULES, one after the other, cut at COUNT rules. Copy k (from 0)
has the first octet of both addresses XOR-ed with k, within each prefix (a prefix shorter
than 8 bits keeps its free bits free), so every copy names other networks than the others
while keeping the real set's shape: its prefix lengths, ports, protocols and priorities.
At most 256 copies.

The trace has P packets (default 10 per rule, at most 2,000,000), five columns a line:
  80% a packet of TRACE perturbed as the copy it is given to (a random copy among those
      the set holds): the first octet of both addresses XOR-ed with the copy's number;
  10% an interior point of a random rule of the new set: each field uniform in the
      rule's range;
  10% a random packet: addresses uniform over 32 bits, ports over 0..65535, protocol over
      0..255.
The same arguments give the same files.

--family ipv6 writes the same set and trace mapped to IPv6 (ClassBench-ng's line format: the
same columns, IPv6 prefixes; the trace's addresses in text form). Not sets that ClassBench-ng
generated: IPv4 shapes carried over, so that real sets give IPv6 sets of the same structure.
Copy k draws a routing prefix R_k of 32 bits (in 2000::/3, distinct per copy); an IPv4
address v becomes R_k:v:I, the 64 interface bits I drawn from (seed, k, v), and
  a /L prefix (L < 32) becomes the /(32 + L) prefix R_k:v::/(32 + L),
  a host /32 becomes the /128 address R_k:v:I(k, v),
  a packet given to copy k (an interior point: its rule's copy; a random packet: a random
  copy) takes R_k and I(k, v) for each of its two addresses,
so that a packet matches a mapped rule exactly when its IPv4 form matches the rule of the
same copy. With one copy, every answer is the IPv4 set's.
"""

import argparse
import ipaddress
import random
import sys


def parse_prefix(token):
    token = token.lstrip("@")
    addr, length = token.split("/")
    octets = [int(o) for o in addr.split(".")]
    if len(octets) != 4 or not all(0 <= o <= 255 for o in octets):
        raise ValueError("bad address " + token)
    length = int(length)
    if not 0 <= length <= 32:
        raise ValueError("bad prefix length " + token)
    return octets, length


def prefix_range(octets, length):
    value = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]
    mask = 0 if length == 0 else (0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF
    lo = value & mask
    return lo, lo | (~mask & 0xFFFFFFFF)


def protocol_range(token):
    value, mask = token.split("/")
    v, m = int(value, 16) & 0xFF, int(mask, 16) & 0xFF
    return v & m, (v & m) | (0xFF & ~m)


class RuleLine:
    def __init__(self, line):
        tokens = line.split()
        if len(tokens) < 9:
            raise ValueError("not a ClassBench rule line: " + line.strip())
        self.tokens = tokens
        self.src = parse_prefix(tokens[0])
        self.dst = parse_prefix(tokens[1])
        self.sport = (int(tokens[2]), int(tokens[4]))
        self.dport = (int(tokens[5]), int(tokens[7]))
        self.proto = protocol_range(tokens[8])

    @staticmethod
    def moved(prefix, k):
        octets, length = prefix
        first_mask = 0 if length == 0 else (0xFF << (8 - min(length, 8))) & 0xFF
        moved = [octets[0] ^ (k & first_mask)] + octets[1:]
        return moved, length

    def copy(self, k):
        src, dst = self.moved(self.src, k), self.moved(self.dst, k)
        out = ["@%d.%d.%d.%d/%d" % (*src[0], src[1]), "%d.%d.%d.%d/%d" % (*dst[0], dst[1])]
        return "\t".join(out + self.tokens[2:]) + "\n", (src, dst)

    def ranges(self, src, dst):
        return [prefix_range(*src), prefix_range(*dst), self.sport, self.dport, self.proto]


MASK64 = (1 << 64) - 1


def interface_bits(seed, k, v):
    """The 64 interface bits of IPv4 address v in copy k: splitmix64 of the three."""
    x = (seed * 0x9E3779B97F4A7C15 + (k << 32 | v) + 0x632BE59BD9B4E019) & MASK64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK64
    return x ^ (x >> 31)


def routing_prefixes(seed, copies):
    """Copy k's 32-bit routing prefix, in 2000::/3 and distinct per copy."""
    rng = random.Random("routing %d" % seed)
    drawn = []
    while len(drawn) < copies:
        r = 0x20000000 | rng.getrandbits(29)
        if r not in drawn:
            drawn.append(r)
    return drawn


def ipv6_text(value):
    return str(ipaddress.IPv6Address(value))


def ipv6_address(seed, routing, k, v):
    return routing[k] << 96 | v << 64 | interface_bits(seed, k, v)


def ipv6_prefix(seed, routing, k, prefix):
    octets, length = prefix
    v = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]
    if length == 32:
        return "%s/128" % ipv6_text(ipv6_address(seed, routing, k, v))
    lo, _ = prefix_range(octets, length)
    return "%s/%d" % (ipv6_text(routing[k] << 96 | lo << 64), 32 + length)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("rules")
    parser.add_argument("trace")
    parser.add_argument("count", type=int)
    parser.add_argument("out_rules")
    parser.add_argument("out_trace")
    parser.add_argument("--packets", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--family", choices=["ipv4", "ipv6"], default="ipv4")
    args = parser.parse_args()
    six = args.family == "ipv6"

    with open(args.rules) as f:
        source = [RuleLine(line) for line in f if line.strip()]
    if not source:
        sys.exit(args.rules + ": no rules")
    copies = -(-args.count // len(source))
    if args.count < 1 or copies > 256:
        sys.exit("COUNT must be 1 to %d for this set (256 copies)" % (256 * len(source)))
    packets = args.packets if args.packets is not None else min(10 * args.count, 2000000)

    trace = []
    with open(args.trace) as f:
        for line in f:
            values = line.split()
            if len(values) >= 5:
                trace.append([int(v) for v in values[:5]])
    if not trace:
        sys.exit(args.trace + ": no packets")

    rng = random.Random(args.seed)
    routing = routing_prefixes(args.seed, copies) if six else []
    ranges = []
    with open(args.out_rules, "w") as out:
        for i in range(args.count):
            k, rule = divmod(i, len(source))
            line, (src, dst) = source[rule].copy(k)
            if six:
                # The IPv4 copy's structure under copy k's routing prefix; no XOR needed.
                base = source[rule]
                line = "\t".join(["@" + ipv6_prefix(args.seed, routing, k, base.src),
                                  ipv6_prefix(args.seed, routing, k, base.dst)]
                                 + base.tokens[2:]) + "\n"
                src, dst = base.src, base.dst
            out.write(line)
            ranges.append((k, source[rule].ranges(src, dst)))

    with open(args.out_trace, "w") as out:
        for _ in range(packets):
            kind = rng.random()
            if kind < 0.8:
                k = rng.randrange(copies)
                p = list(rng.choice(trace))
                if not six:
                    p[0] ^= k << 24
                    p[1] ^= k << 24
            elif kind < 0.9:
                k, rule_ranges = rng.choice(ranges)
                p = [rng.randint(lo, hi) for lo, hi in rule_ranges]
            else:
                k = rng.randrange(copies) if six else 0
                p = [rng.getrandbits(32), rng.getrandbits(32), rng.randrange(65536),
                     rng.randrange(65536), rng.randrange(256)]
            if six:
                addresses = [ipv6_text(ipv6_address(args.seed, routing, k, v)) for v in p[:2]]
                out.write("\t".join(addresses + ["%d" % v for v in p[2:]]) + "\n")
            else:
                out.write("%d\t%d\t%d\t%d\t%d\n" % tuple(p))


if __name__ == "__main__":
    main()
