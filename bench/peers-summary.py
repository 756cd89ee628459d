#!/usr/bin/env python3
"""The tables of bench/peers.sh from its figures file (figures.tsv: set, rep, what, value).

    bench/peers-summary.py FIGURES CPU REPS REPEAT SECONDS UPDATES [SETS [OPTIONS [FAMILY]]]

Repetition 0 holds a set's facts (rules, packets, labels_first_match, dpdk_bytes); each of
1 to REPS its measured figures: pps-ALG (DPDK's packets per second), build-ALG (ns),
run-walk and run-batch (ns per packet, the research runs' median), index_bytes,
index_build_ns, insert_avg/p50/p99/max and delete_avg/p50/p99/max (ns), set_words_avg and
set_words_max (set words an update wrote), bench-walk, bench-batch and
bench-linear (ns per packet, the benchmark program), image_bytes, image_build_ns. Ratios are
taken inside each repetition, then the median over the repetitions; the last line holds the
medians over the sets. Apart from the script so that its arithmetic is tested on recorded
figures (tests/python/test_peers.py). OPTIONS, the program options of the research runs
(peers.sh --options), name those runs in the tables and in the summary line; the last line
keeps its form whatever they are. FAMILY ipv6 (peers.sh --family ipv6) names the sets as
mapped to IPv6 and the index's eleven lists; the benchmark program's figures are then nan.
"""
import collections, statistics, sys

fig, cpu, reps, repeat, took = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
updates = sys.argv[6]
sets = f" --sets {sys.argv[7]}" if len(sys.argv) > 7 and sys.argv[7] else ""
options = sys.argv[8].strip() if len(sys.argv) > 8 else ""
research = f"research run {options}" if options else "research run"
family = sys.argv[9] if len(sys.argv) > 9 else "ipv4"
data = collections.defaultdict(lambda: collections.defaultdict(dict))  # set -> rep -> what -> value
order = []
with open(fig) as f:
    next(f)
    for line in f:
        s, rep, what, value = line.rstrip("\n").split("\t")
        if s not in order:
            order.append(s)
        if what.startswith("pps-"):
            # DPDK reports packets per second; ns per packet is its inverse.
            data[s][int(rep)]["dpdk-" + what[4:]] = 1e9 / float(value)
        else:
            data[s][int(rep)][what] = value
med = statistics.median
ALGS = ("scalar", "sse", "avx2", "avx512x16", "avx512x32")

def ratios(s, num, den):
    """The median over the repetitions of num / den, each taken inside its repetition."""
    return med(num(r) / den(r) for r in (data[s][k] for k in range(1, reps + 1)))

def f(r, key):
    return float(r[key])

def best(r):
    return min(f(r, "dpdk-" + a) for a in ALGS if "dpdk-" + a in r)

summary = []
for s in order:
    info = data[s][0]
    reps_ = [data[s][k] for k in range(1, reps + 1)]
    algs = [a for a in ALGS if "dpdk-" + a in reps_[0]]
    print(f"{s}: {info['rules']} rules, {info['packets']} packets; every packet got the same rule "
          f"from DPDK ({', '.join(algs)}), the walk, the batch engine and a linear scan, "
          f"ClassBench's first match; trace labels: {info['labels_first_match']} of "
          f"{info['packets']} the first match")
    print(f"  {'classifier (ns per packet, median of ' + str(reps) + ')':48} {'ns':>9} {'/ batch':>8}")
    rows = [(f"dpdk-test-acl {a}", "dpdk-" + a, "run-batch") for a in algs]
    for label, key, den in rows:
        ns = med(f(r, key) for r in reps_)
        print(f"  {label:48} {ns:9.1f} {ratios(s, lambda r: f(r, key), lambda r: f(r, den)):8.3f}")
    bestAlg = collections.Counter(min(algs, key=lambda a: f(r, "dpdk-" + a)) for r in reps_).most_common(1)[0][0]
    print(f"  {'dpdk best (mostly ' + bestAlg + ')':48} {med(best(r) for r in reps_):9.1f} "
          f"{ratios(s, best, lambda r: f(r, 'run-batch')):8.3f}")
    for label, key, den in ((f"skipclass batch ({research})", "run-batch", "run-batch"),
                            (f"skipclass walk ({research})", "run-walk", "run-batch"),
                            ("skipclass batch (benchmark program)", "bench-batch", "bench-batch"),
                            ("skipclass walk (benchmark program)", "bench-walk", "bench-batch"),
                            ("linear scan (benchmark program)", "bench-linear", "bench-batch")):
        ns = med(f(r, key) for r in reps_)
        print(f"  {label:48} {ns:9.1f} {ratios(s, lambda r: f(r, key), lambda r: f(r, den)):8.3f}")
    dpdkBuild = med(f(r, "build-" + a) for r in reps_ for a in algs) / 1e6
    indexBuild = med(f(r, "index_build_ns") for r in reps_) / 1e6
    imageBuild = med(f(r, "image_build_ns") for r in reps_) / 1e6
    print(f"  {'build and memory':48} {'build ms':>9} {'bytes':>12}")
    print(f"  {'dpdk context (rte_acl_build; runtime footprint)':48} {dpdkBuild:9.2f} {int(info['dpdk_bytes']):12,}")
    lists = "eleven skip lists" if family == "ipv6" else "five skip lists"
    print(f"  {'skipclass index (' + lists + ')':48} {indexBuild:9.2f} {int(float(reps_[0]['index_bytes'])):12,}")
    print(f"  {'skipclass batch image':48} {imageBuild:9.2f} {int(float(reps_[0]['image_bytes'])):12,}")
    print(f"  {'skipclass rule updates (' + str(updates) + ' in the batch run)':48} {'p50 us':>9} {'p99 us':>12} "
          f"{'dpdk build / p50':>17} {'mean us':>9} {'max us':>10} {'dpdk build / mean':>18}")
    upd, updMean = {}, {}

    def figure(kind, q):
        """The median over the repetitions of a figure of the updates (nan where a recording
        of an older script has none)."""
        return med(float(r.get(f"{kind}_{q}", "nan")) for r in reps_)

    for kind in ("insert", "delete"):
        p50, p99 = figure(kind, "p50") / 1e3, figure(kind, "p99") / 1e3
        mean, most = figure(kind, "avg") / 1e3, figure(kind, "max") / 1e3
        upd[kind] = dpdkBuild * 1e3 / p50 if p50 > 0 else float("nan")
        updMean[kind] = dpdkBuild * 1e3 / mean if mean > 0 else float("nan")
        print(f"  {'  ' + kind:48} {p50:9.2f} {p99:12.2f} {upd[kind]:17.0f} {mean:9.2f} {most:10.2f} "
              f"{updMean[kind]:18.0f}")
    print(f"  {'  set words an update wrote (mean, largest)':48} {figure('set_words', 'avg'):9.1f} "
          f"{figure('set_words', 'max'):12.0f}")
    print()
    summary.append((s, int(info["rules"]),
                    ratios(s, best, lambda r: f(r, "run-batch")),
                    ratios(s, lambda r: f(r, "run-walk"), lambda r: f(r, "run-batch")),
                    ratios(s, lambda r: f(r, "bench-linear"), lambda r: f(r, "bench-batch")),
                    dpdkBuild / (indexBuild + imageBuild), upd["insert"], upd["delete"], updMean["insert"],
                    updMean["delete"]))
if options:
    print(f"batch and walk: research runs with {options}")
print(f"{'set':16} {'rules':>6} {'dpdk_best/batch':>16} {'walk/batch':>11} {'linear/batch':>13} {'dpdk/skipclass build':>21}"
      f" {'dpdk build/insert p50':>22} {'dpdk build/delete p50':>22} {'dpdk build/insert mean':>23}"
      f" {'dpdk build/delete mean':>23}")
for s, rules, d, w, l, b, ui, ud, mi, md in summary:
    print(f"{s:16} {rules:6} {d:16.3f} {w:11.3f} {l:13.3f} {b:21.2f} {ui:22.0f} {ud:22.0f} {mi:23.0f} {md:23.0f}")
print(f"{len(summary)} sets{' mapped to IPv6 (DPDK --ipv6)' if family == 'ipv6' else ''}, CPU {cpu}, "
      f"{reps} interleaved repetitions, research runs with --repeat {repeat}{sets}"
      f"{' ' + options if options else ''}; "
      f"{took} s")
print(f"ratio dpdk_best/batch {med(x[2] for x in summary):.3f} walk/batch {med(x[3] for x in summary):.3f} "
      f"linear/batch {med(x[4] for x in summary):.3f}")
