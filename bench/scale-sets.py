#!/usr/bin/python3
"""Makes a larger ClassBench rule set and trace out of a real one.

    bench/scale-sets.py RULES TRACE COUNT OUT_RULES OUT_TRACE [--packets P] [--seed S]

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
"""

import argparse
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("rules")
    parser.add_argument("trace")
    parser.add_argument("count", type=int)
    parser.add_argument("out_rules")
    parser.add_argument("out_trace")
    parser.add_argument("--packets", type=int)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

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
    ranges = []
    with open(args.out_rules, "w") as out:
        for i in range(args.count):
            k, rule = divmod(i, len(source))
            line, (src, dst) = source[rule].copy(k)
            out.write(line)
            ranges.append(source[rule].ranges(src, dst))

    with open(args.out_trace, "w") as out:
        for _ in range(packets):
            kind = rng.random()
            if kind < 0.8:
                k = rng.randrange(copies)
                p = list(rng.choice(trace))
                p[0] ^= k << 24
                p[1] ^= k << 24
            elif kind < 0.9:
                p = [rng.randint(lo, hi) for lo, hi in rng.choice(ranges)]
            else:
                p = [rng.getrandbits(32), rng.getrandbits(32), rng.randrange(65536),
                     rng.randrange(65536), rng.randrange(256)]
            out.write("%d\t%d\t%d\t%d\t%d\n" % tuple(p))


if __name__ == "__main__":
    main()
