"""bench/scale-sets.py --family ipv6: the mapped set and trace answer, packet by packet, what
the IPv4 rules of the packet's copy answer, by a first-match scan over 128-bit addresses."""
import ipaddress
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCALE = ROOT / "bench" / "scale-sets.py"

# Prefix lengths 0, 8, 24, 31 and 32 (a host), port ranges and exact ports, two protocols.
RULES = """\
@10.1.2.3/32\t192.168.0.0/16\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000
@10.1.2.0/24\t192.168.1.9/32\t1024 : 65535\t0 : 65535\t0x11/0xFF
@10.0.0.0/8\t0.0.0.0/0\t0 : 65535\t53 : 53\t0x00/0x00
@10.1.2.2/31\t192.168.1.0/24\t0 : 1023\t0 : 65535\t0x06/0xFF
@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00
"""
TRACE = """\
167838211\t3232235786\t5\t80\t6
167838210\t3232235785\t2000\t9\t17
167772161\t1\t1\t53\t0
167838211\t3232235777\t100\t7\t6
1\t2\t3\t4\t5
"""


def ipv4_rules(text):
    rules = []
    for line in text.splitlines():
        t = line.split()
        nets = [ipaddress.ip_network(x.lstrip("@"), strict=False) for x in t[:2]]
        v, m = int(t[8].split("/")[0], 16), int(t[8].split("/")[1], 16)
        rules.append((nets, (int(t[2]), int(t[4])), (int(t[5]), int(t[7])), (v & m, m)))
    return rules


def first_match(rules, src, dst, sport, dport, proto):
    for j, (nets, sp, dp, (v, m)) in enumerate(rules):
        if (src in nets[0] and dst in nets[1] and sp[0] <= sport <= sp[1]
                and dp[0] <= dport <= dp[1] and proto & m == v):
            return j
    return None


def make(tmp_path, count, family):
    (tmp_path / "r").write_text(RULES)
    (tmp_path / "t").write_text(TRACE)
    out_r, out_t = tmp_path / ("r." + family), tmp_path / ("t." + family)
    subprocess.run([sys.executable, str(SCALE), str(tmp_path / "r"), str(tmp_path / "t"), str(count),
                    str(out_r), str(out_t), "--packets", "400", "--seed", "3", "--family", family],
                   check=True)
    return out_r.read_text(), out_t.read_text()


def test_ipv6_answers_are_the_ipv4_answers_of_the_packets_copy(tmp_path):
    base = ipv4_rules(RULES)
    rules6_text, trace6 = make(tmp_path, 3 * len(base), "ipv6")
    rules6 = ipv4_rules(rules6_text)  # ip_network reads IPv6 prefixes alike
    assert len(rules6) == 3 * len(base)
    # Each copy's rules keep the ports, protocols and, shifted by 32 (a host: 128), lengths.
    routing = []
    for i, (nets, sp, dp, proto) in enumerate(rules6):
        k, j = divmod(i, len(base))
        assert (sp, dp, proto) == base[j][1:]
        for n6, n4 in zip(nets, base[j][0]):
            assert n6.prefixlen == (128 if n4.prefixlen == 32 else 32 + n4.prefixlen)
        if j == 0:
            routing.append(int(nets[0].network_address) >> 96)
    assert len(set(routing)) == 3
    matched = 0
    for line in trace6.splitlines():
        t = line.split()
        src, dst = ipaddress.IPv6Address(t[0]), ipaddress.IPv6Address(t[1])
        sport, dport, proto = int(t[2]), int(t[3]), int(t[4])
        k = routing.index(int(src) >> 96)
        assert int(dst) >> 96 == routing[k]
        # The packet's IPv4 form: the word after the routing prefix.
        src4 = ipaddress.IPv4Address((int(src) >> 64) & 0xFFFFFFFF)
        dst4 = ipaddress.IPv4Address((int(dst) >> 64) & 0xFFFFFFFF)
        got = first_match(rules6, src, dst, sport, dport, proto)
        want = first_match(base, src4, dst4, sport, dport, proto)
        assert got == (None if want is None else k * len(base) + want), line
        matched += got is not None
    assert matched > 100  # the trace's packets mostly match, as the IPv4 ones do


def test_the_same_arguments_give_the_same_files_and_ipv4_stays_ipv4(tmp_path):
    assert make(tmp_path, 7, "ipv6") == make(tmp_path, 7, "ipv6")
    rules4, trace4 = make(tmp_path, 7, "ipv4")
    assert all(":" not in "".join(line.split()[:2]) for line in rules4.splitlines())
    assert ":" not in trace4
