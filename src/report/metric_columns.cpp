// The columns of the metrics CSV, one row each: name, unit, the JSON key of the same figure
// and how it is read. metricsCsvHeader, metricsCsvRow and the flat keys of metricsJson are
// made from this table; README's table of the columns is checked against it.
#include <optional>

#include "report/metrics.h"

namespace skipclass {

namespace {

Cell whole(std::uint64_t v) { return v; }
Cell signedWhole(std::int64_t v) { return v; }
Cell real(double v) { return v; }
Cell text(const std::string& v) { return v; }
Cell realOr(std::optional<double> v) { return v ? Cell(*v) : Cell(); }

// A figure of the timed or measured pass: none without packets.
Cell perPacket(const RunView& r, Cell v) { return r.m.packets > 0 ? v : Cell(); }

// A figure of the updates: none without them.
template <class Read>
Cell ofUpdates(const RunView& r, Read read) {
  return r.m.updates ? read(*r.m.updates) : Cell();
}

// A percentile of a kind of update: none where that kind did not occur.
Cell updateNs(const RunView& r, bool insert, std::uint64_t Distribution::*at) {
  return ofUpdates(r, [&](const UpdateMetrics& u) {
    const std::uint64_t n = insert ? u.inserts : u.deletes;
    return n == 0 ? Cell() : whole((insert ? u.insertNs : u.deleteNs).*at);
  });
}

// A figure of the interleaved pass: none without --update-every.
template <class Read>
Cell ofInterleaved(const RunView& r, Read read) {
  return ofUpdates(r, [&](const UpdateMetrics& u) { return u.every ? read(u) : Cell(); });
}

constexpr MetricColumn kColumns[] = {
    {"rules_file", "text", "inputs.rules_file", [](const RunView& r) { return text(r.m.rulesFile); }},
    {"trace_file", "text", "inputs.trace_file", [](const RunView& r) { return text(r.m.traceFile); }},
    {"rules", "rules", "inputs.rules", [](const RunView& r) { return whole(r.m.rules); }},
    {"packets", "packets", "inputs.packets", [](const RunView& r) { return whole(r.m.packets); }},
    {"order", "text", "", [](const RunView& r) { return text(r.m.order); }},
    {"match", "text", "", [](const RunView& r) { return text(r.m.match); }},
    {"protocol", "text", "", [](const RunView& r) { return text(r.m.protocol); }},
    {"engine", "text", "classify.engine", [](const RunView& r) { return text(r.m.classify.engine); }},
    {"seed", "seed", "", [](const RunView& r) { return whole(r.m.seed); }},
    {"passes", "passes", "classify.passes",
     [](const RunView& r) { return whole(r.m.classify.passNsPerPacket.size()); }},
    {"ns_per_packet_median", "ns/packet", "classify.ns_per_packet.median",
     [](const RunView& r) { return perPacket(r, real(r.pass.median)); }},
    {"ns_per_packet_min", "ns/packet", "classify.ns_per_packet.min",
     [](const RunView& r) { return perPacket(r, real(r.pass.min)); }},
    {"ns_per_packet_max", "ns/packet", "classify.ns_per_packet.max",
     [](const RunView& r) { return perPacket(r, real(r.pass.max)); }},
    {"mpps", "Mpps", "classify.mpps", [](const RunView& r) { return perPacket(r, real(r.pass.mpps)); }},
    {"nodes", "nodes", "index.nodes", [](const RunView& r) { return whole(r.m.index.nodes); }},
    {"index_bytes", "bytes", "index.bytes", [](const RunView& r) { return whole(r.m.index.bytes); }},
    {"bytes_charged", "bytes", "index.bytes_charged",
     [](const RunView& r) { return whole(r.m.index.bytesCharged); }},
    {"build_ns", "ns", "index.build_ns", [](const RunView& r) { return signedWhole(r.m.index.buildNs); }},
    {"accesses_avg", "moves/packet", "accesses.avg",
     [](const RunView& r) { return perPacket(r, real(r.m.lookup.accesses.avg)); }},
    {"matched", "packets", "matched", [](const RunView& r) { return whole(r.m.lookup.matched); }},
    {"unmatched", "packets", "unmatched", [](const RunView& r) { return whole(r.m.lookup.unmatched); }},
    {"updates.inserts", "updates", "updates.inserts",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.inserts); }); }},
    {"updates.deletes", "updates", "updates.deletes",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.deletes); }); }},
    {"updates.insert.ns.p50", "ns", "updates.insert.ns.p50",
     [](const RunView& r) { return updateNs(r, true, &Distribution::p50); }},
    {"updates.insert.ns.p90", "ns", "updates.insert.ns.p90",
     [](const RunView& r) { return updateNs(r, true, &Distribution::p90); }},
    {"updates.insert.ns.p99", "ns", "updates.insert.ns.p99",
     [](const RunView& r) { return updateNs(r, true, &Distribution::p99); }},
    {"updates.insert.ns.max", "ns", "updates.insert.ns.max",
     [](const RunView& r) { return updateNs(r, true, &Distribution::max); }},
    {"updates.delete.ns.p50", "ns", "updates.delete.ns.p50",
     [](const RunView& r) { return updateNs(r, false, &Distribution::p50); }},
    {"updates.delete.ns.p90", "ns", "updates.delete.ns.p90",
     [](const RunView& r) { return updateNs(r, false, &Distribution::p90); }},
    {"updates.delete.ns.p99", "ns", "updates.delete.ns.p99",
     [](const RunView& r) { return updateNs(r, false, &Distribution::p99); }},
    {"updates.delete.ns.max", "ns", "updates.delete.ns.max",
     [](const RunView& r) { return updateNs(r, false, &Distribution::max); }},
    {"updates.nodes_created", "nodes", "updates.nodes_created",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.nodesCreated); }); }},
    {"updates.nodes_removed", "nodes", "updates.nodes_removed",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.nodesRemoved); }); }},
    {"updates.set_words.avg", "words/update", "updates.set_words.avg",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return real(u.setWordsAvg); }); }},
    {"updates.set_words.max", "words/update", "updates.set_words.max",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.setWordsMax); }); }},
    {"updates.rebuild_ns", "ns", "updates.rebuild_ns",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return signedWhole(u.rebuildNs); }); }},
    {"updates.rebuild_ratio.insert_p50", "ratio", "updates.rebuild_ratio.insert_p50",
     [](const RunView& r) {
       return ofUpdates(r, [](const UpdateMetrics& u) {
         return realOr(rebuildRatio(u.rebuildNs, u.insertNs, u.inserts));
       });
     }},
    {"updates.rebuild_ratio.delete_p50", "ratio", "updates.rebuild_ratio.delete_p50",
     [](const RunView& r) {
       return ofUpdates(r, [](const UpdateMetrics& u) {
         return realOr(rebuildRatio(u.rebuildNs, u.deleteNs, u.deletes));
       });
     }},
    {"updates.interleaved.ns_per_packet", "ns/packet", "updates.interleaved.ns_per_packet",
     [](const RunView& r) {
       return ofInterleaved(r, [](const UpdateMetrics& u) { return real(u.interleavedNsPerPacket); });
     }},
    {"updates.plain.ns_per_packet", "ns/packet", "updates.interleaved.plain_ns_per_packet",
     [](const RunView& r) { return ofInterleaved(r, [&](const UpdateMetrics&) { return real(r.pass.median); }); }},
    {"sets", "text", "index.sets", [](const RunView& r) { return text(r.m.index.sets); }},
    {"set_bytes", "bytes", "index.set_bytes", [](const RunView& r) { return whole(r.m.index.setBytes); }},
    {"and_reads_avg", "loads/packet", "and_reads.avg", [](const RunView& r) { return real(r.m.lookup.andReadsAvg); }},
    {"and_reads_max", "loads/packet", "and_reads.max", [](const RunView& r) { return whole(r.m.lookup.andReadsMax); }},
    {"updates.index_bytes", "bytes", "updates.index_bytes",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.indexBytes); }); }},
    {"updates.fresh_index_bytes", "bytes", "updates.fresh_index_bytes",
     [](const RunView& r) { return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.freshIndexBytes); }); }},
    {"levels", "text", "index.levels.scheme", [](const RunView& r) { return text(r.m.index.levels); }},
    {"level_p", "probability", "index.levels.p", [](const RunView& r) { return real(r.m.index.levelP); }},
    {"max_level", "levels", "index.levels.max_level",
     [](const RunView& r) { return whole(static_cast<std::uint64_t>(r.m.index.maxLevel)); }},
    {"moves_search_avg", "moves/search", "accesses.search.avg",
     [](const RunView& r) { return perPacket(r, real(r.m.lookup.searchMovesAvg)); }},
    {"moves_search_expected", "moves/search", "accesses.search.expected",
     [](const RunView& r) { return perPacket(r, realOr(r.m.lookup.searchMovesExpected)); }},
};

}  // namespace

std::span<const MetricColumn> metricColumns() { return kColumns; }

}  // namespace skipclass
