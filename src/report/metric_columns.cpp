// The columns of the metrics CSV, one row each: name, unit, the JSON key of the same figure
// and how it is read. metricsCsvHeader, metricsCsvRow and the flat keys of metricsJson are
// made from this table; README's table of the columns is checked against it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/metrics.h"
#include "rules/field.h"

namespace skipclass {

namespace {

// These makers settle a cell's type by their parameter, so a count of another integer type becomes
// a std::uint64_t before the cell is made from it. A default-made Cell() stands for a figure the
// run does not have, which is kept apart from a figure of 0.
Cell whole(std::uint64_t v) { return v; }
// For the figures handed over as signed nanoseconds, the build time and the rebuild time.
Cell signedWhole(std::int64_t v) { return v; }
Cell real(double v) { return v; }
Cell text(const std::string& v) { return v; }
// An optional that holds 0.0 still gives a number; an optional without a value gives the empty
// cell.
Cell realOr(std::optional<double> v) { return v ? Cell(*v) : Cell(); }

// A figure of the timed or measured pass: none without packets.
Cell perPacket(const RunView& r, Cell v) { return r.m.packets > 0 ? v : Cell(); }

// A figure of the updates: none without them.
template <class Read>
Cell ofUpdates(const RunView& r, Read read) {
  // read is called only when the run has updates, so the readers passed in take a plain reference
  // and need no test of their own.
  return r.m.updates ? read(*r.m.updates) : Cell();
}

// A percentile of a kind of update: none where that kind did not occur.
Cell updateNs(const RunView& r, bool insert, std::uint64_t Distribution::*at) {
  // The flag picks the count and the distribution together, and the member pointer picks the
  // percentile, so one function serves all eight percentile columns. Without the test of n, a run
  // of inserts alone would show its deletes with a time although none was measured.
  return ofUpdates(r, [&](const UpdateMetrics& u) {
    const std::uint64_t n = insert ? u.inserts : u.deletes;
    return n == 0 ? Cell() : whole((insert ? u.insertNs : u.deleteNs).*at);
  });
}

// A figure of the interleaved pass: none without --update-every.
template <class Read>
Cell ofInterleaved(const RunView& r, Read read) {
  // Two conditions apply, one inside the other: the run has updates, and its updates have a period
  // set in u.every. If either fails the cell is empty and read is not called.
  return ofUpdates(r, [&](const UpdateMetrics& u) { return u.every ? read(u) : Cell(); });
}

// The figures of what a lookup reads, each as mean, p50, p90, p99 and largest per packet, in
// the order: the largest search's moves, the five searches' moves and then each field's, the
// nodes read and then each field's, the AND's words, block numbers and bytes, all loads.
// `lowerWords`: the IPv4 fields' figures (the first two, in an IPv6 run, of the addresses'
// most significant words), or with true the IPv6 addresses' other words' (none in an IPv4 run),
// which the CSV appends after every other column.
void addReadColumns(std::vector<MetricColumn>& columns, bool lowerWords = false) {
  struct Stat {
    const char* name;
    Cell (*of)(const CountFigures&);
  };
  // The order here is the order of the five columns of each figure. The mean is a real number and
  // the other four are whole ones. The lambdas capture nothing, so they convert to the plain
  // function pointers of Stat.
  static constexpr Stat kStats[] = {
      {"avg", [](const CountFigures& c) { return real(c.avg); }},
      {"p50", [](const CountFigures& c) { return whole(c.p50); }},
      {"p90", [](const CountFigures& c) { return whole(c.p90); }},
      {"p99", [](const CountFigures& c) { return whole(c.p99); }},
      {"max", [](const CountFigures& c) { return whole(c.max); }},
  };
  using Pick = std::function<const CountFigures&(const ReadFigures&)>;
  // Adds the five columns of one figure, using the same text for the column's name and its JSON
  // key. The figure is given as a function that picks it out of the reads, so the choice is made
  // when a row is read and not while the table is built.
  auto add = [&](const std::string& figure, const std::string& unit, const Pick& pick) {
    for (const Stat& stat : kStats) {
      const std::string name = "lookup_reads." + figure + "." + stat.name;
      // Both pick and the function pointer are captured by value, because the closure stays in the
      // table long after this call has returned. A reference to the local pick would then dangle.
      columns.push_back({name, unit, name, [pick, of = stat.of](const RunView& r) {
                           // The cell is made before perPacket decides, so the figures are read
                           // even in a run without packets and the result is then discarded.
                           return perPacket(r, of(pick(r.m.lookup.reads)));
                         }});
    }
  };
  if (lowerWords) {
    for (const char* figure : {"moves_by_field.", "nodes_by_field."}) {
      // The first letter tells the two names of the list above apart, 'm' for moves and 'n' for
      // nodes. It selects both the unit and the array read, so a third name would need another
      // test.
      const bool moves = figure[0] == 'm';
      // The first kIpv4FieldCount fields are skipped, as their columns come from the call without
      // lowerWords. What remains are the lower words of the two addresses.
      for (Field field : fieldsOf(kIpv6FieldCount).subspan(kIpv4FieldCount)) {
        const std::size_t i = fieldPos(field);
        for (const Stat& stat : kStats) {
          const std::string name =
              std::string("lookup_reads.") + figure + std::string(info(field).key) + "." + stat.name;
          columns.push_back({name, moves ? "moves/packet" : "nodes/packet", name,
                             [i, moves, of = stat.of](const RunView& r) {
                               // The position is compared with the fields of this run's index
                               // before the arrays are read: position 5 in an index of five fields
                               // gives an empty cell, so a field that was not searched is not
                               // mistaken for one that took 0 moves.
                               if (r.m.index.fieldCount <= i) return Cell();
                               const ReadFigures& f = r.m.lookup.reads;
                               return perPacket(r, of(moves ? f.fieldMoves[i] : f.fieldNodes[i]));
                             }});
        }
      }
    }
    // Keeps the two calls apart: going on from here would add every column below a second time
    // under the same name.
    return;
  }
  // The return type is written out in each of these lambdas on purpose: without it they would
  // return a copy, and the reference that Pick hands on would refer to an object already gone.
  // With the five IPv4 fields the calls from here on name 17 figures, which at five columns each
  // makes 85 columns.
  add("largest_search_moves", "moves/packet",
      [](const ReadFigures& f) -> const CountFigures& { return f.largestSearchMoves; });
  add("moves", "moves/packet", [](const ReadFigures& f) -> const CountFigures& { return f.moves; });
  for (Field field : kIpv4Fields) {
    // The position is worked out once, while the table is built, and captured by value, since the
    // loop variable is gone by the time a row is read.
    const std::size_t i = fieldPos(field);
    add("moves_by_field." + std::string(info(field).key), "moves/packet",
        [i](const ReadFigures& f) -> const CountFigures& { return f.fieldMoves[i]; });
  }
  add("nodes", "nodes/packet", [](const ReadFigures& f) -> const CountFigures& { return f.nodes; });
  for (Field field : kIpv4Fields) {
    const std::size_t i = fieldPos(field);
    add("nodes_by_field." + std::string(info(field).key), "nodes/packet",
        [i](const ReadFigures& f) -> const CountFigures& { return f.fieldNodes[i]; });
  }
  add("and_words", "words/packet",
      [](const ReadFigures& f) -> const CountFigures& { return f.andWords; });
  add("and_block_numbers", "numbers/packet",
      [](const ReadFigures& f) -> const CountFigures& { return f.andBlockNumbers; });
  add("and_bytes", "bytes/packet",
      [](const ReadFigures& f) -> const CountFigures& { return f.andBytes; });
  add("loads", "loads/packet", [](const ReadFigures& f) -> const CountFigures& { return f.loads; });
}

// The updates by their mean, the wide updates apart, and the engine of each lookup figure of
// an update run.
void addUpdateColumns(std::vector<MetricColumn>& columns) {
  using U = const UpdateMetrics&;
  // The wrapper tests for updates, so each reader below may use u freely. The reader also gets the
  // whole run, which the engine of the plain pass needs, and the JSON key is a parameter of its
  // own because that same column has a key that differs from its name.
  auto add = [&](const char* name, const char* unit, const char* json,
                 std::function<Cell(U, const RunView&)> read) {
    columns.push_back({name, unit, json, [read](const RunView& r) {
                         return r.m.updates ? read(*r.m.updates, r) : Cell();
                       }});
  };
  // A mean over no inserts is left empty, so that it cannot be read as an insert that took 0 ns.
  add("updates.insert.ns.avg", "ns", "updates.insert.ns.avg",
      [](U u, const RunView&) { return u.inserts == 0 ? Cell() : real(u.insertNsAvg); });
  add("updates.delete.ns.avg", "ns", "updates.delete.ns.avg",
      [](U u, const RunView&) { return u.deletes == 0 ? Cell() : real(u.deleteNsAvg); });
  add("updates.rebuild_ratio.insert_mean", "ratio", "updates.rebuild_ratio.insert_mean",
      [](U u, const RunView&) {
        // The number of inserts goes along with their mean, and a ratio that comes back without a
        // value becomes an empty cell.
        return realOr(rebuildRatioToMean(u.rebuildNs, u.insertNsAvg, u.inserts));
      });
  add("updates.rebuild_ratio.delete_mean", "ratio", "updates.rebuild_ratio.delete_mean",
      [](U u, const RunView&) {
        return realOr(rebuildRatioToMean(u.rebuildNs, u.deleteNsAvg, u.deletes));
      });
  // The threshold itself is a column of its own, filled in for any run with updates, even one
  // where no update reached it and the wide mean is empty.
  add("updates.wide.nodes_at_least", "nodes", "updates.wide.nodes_at_least",
      [](U u, const RunView&) { return whole(u.wideNodes); });
  add("updates.wide.updates", "updates", "updates.wide.updates",
      [](U u, const RunView&) { return whole(u.wideUpdates); });
  add("updates.wide.ns_avg", "ns", "updates.wide.ns_avg",
      [](U u, const RunView&) { return u.wideUpdates == 0 ? Cell() : real(u.wideNsAvg); });
  add("updates.narrow.ns_avg", "ns", "updates.narrow.ns_avg", [](U u, const RunView&) {
    // The narrow updates are all those not counted as wide. With 6 inserts, 4 deletes and 10 wide
    // updates none is left, and the cell stays empty.
    return u.inserts + u.deletes == u.wideUpdates ? Cell() : real(u.narrowNsAvg);
  });
  add("updates.interleaved.engine", "text", "updates.interleaved.engine",
      [](U u, const RunView&) { return u.every ? text(u.interleavedEngine) : Cell(); });
  // The engine of the timed pass is shown here next to the interleaved one, and under the same
  // condition, so the two cells are either both filled or both empty.
  add("updates.plain.engine", "text", "updates.interleaved.plain_engine",
      [](U u, const RunView& r) { return u.every ? text(r.m.classify.engine) : Cell(); });
}

// The level seeds of --seeds: how many were measured, then each seed-dependent figure's mean,
// sd, least and greatest over them (each seed's own values are in the JSON's seeds.per_seed).
// Of the figures [first, last) of seedFigures(); seeds.count before the first.
void addSeedColumns(std::vector<MetricColumn>& columns, std::size_t first, std::size_t last) {
  // The columns are added in two calls with adjoining ranges, and the count belongs to the call
  // that starts at 0, so it appears once. The range must lie within seedFigures(), as nothing here
  // checks last.
  if (first == 0) {
    columns.push_back({"seeds.count", "seeds", "seeds.count", [](const RunView& r) {
                         return r.m.seeds ? whole(r.m.seeds->seeds.size()) : Cell();
                       }});
  }
  struct Stat {
    const char* name;
    double Spread::*at;
  };
  // Member pointers let one closure below serve all four statistics; the order of these entries is
  // the order of the columns of each figure.
  static constexpr Stat kStats[] = {
      {"mean", &Spread::mean}, {"sd", &Spread::sd}, {"min", &Spread::min}, {"max", &Spread::max}};
  const std::vector<SeedFigure>& figures = seedFigures();
  for (std::size_t i = first; i < last; ++i) {
    for (const Stat& stat : kStats) {
      // The JSON key has "aggregate" after "seeds" where the column's name has not, so a figure X
      // gives the column seeds.X.mean and the key seeds.aggregate.X.mean.
      const std::string name = "seeds." + figures[i].name + "." + stat.name;
      columns.push_back({name, figures[i].unit, "seeds.aggregate." + figures[i].name + "." + stat.name,
                         [i, at = stat.at](const RunView& r) {
                           if (!r.m.seeds) return Cell();
                           // The same i named the column from figures[i] and now asks for the
                           // spread, so spread must number its figures as seedFigures() does. A
                           // figure without a spread gives an empty cell even in a run with
                           // several seeds.
                           const std::optional<Spread> s = r.m.seeds->spread(i);
                           return s ? real((*s).*at) : Cell();
                         }});
    }
  }
}

// The index's memory as it is: its bytes a rule and a node, and the build's heap as
// measured (none where the run had no meter of it).
void addMemoryColumns(std::vector<MetricColumn>& columns) {
  // Captures nothing and is copied into the closures that use it, so they do not depend on this
  // local after the function returns. A measured 0 is kept as 0.
  auto optionalWhole = [](const std::optional<std::uint64_t>& v) { return v ? whole(*v) : Cell(); };
  // The ratio comes as an optional, so a case in which it has no value ends as an empty cell and
  // not as a number.
  columns.push_back({"bytes_per_rule", "bytes/rule", "index.bytes_per_rule",
                     [](const RunView& r) { return realOr(bytesPerRule(r.m.index, r.m.rules)); }});
  columns.push_back({"bytes_per_node", "bytes/node", "index.bytes_per_node",
                     [](const RunView& r) { return realOr(bytesPerNode(r.m.index)); }});
  columns.push_back({"build_peak_bytes", "bytes", "index.build_peak_bytes",
                     [optionalWhole](const RunView& r) { return optionalWhole(r.m.index.buildPeakBytes); }});
  columns.push_back({"heap_bytes", "bytes", "index.heap_bytes",
                     [optionalWhole](const RunView& r) { return optionalWhole(r.m.index.heapBytes); }});
}

const std::vector<MetricColumn>& columnTable() {
  // Built on the first call and kept until the program ends; C++ makes this initialisation happen
  // once even if several threads arrive together. The lambda called on the spot lets the table be
  // assembled in steps and still be const afterwards.
  static const std::vector<MetricColumn> table = [] {
    // The order of the entries is the order of the table, so inserting one in the middle shifts
    // every column after it, while one pushed at the end leaves the others in place.
    std::vector<MetricColumn> columns = {
        {"rules_file", "text", "inputs.rules_file",
         [](const RunView& r) { return text(r.m.rulesFile); }},
        {"trace_file", "text", "inputs.trace_file",
         [](const RunView& r) { return text(r.m.traceFile); }},
        {"rules", "rules", "inputs.rules", [](const RunView& r) { return whole(r.m.rules); }},
        {"packets", "packets", "inputs.packets",
         [](const RunView& r) { return whole(r.m.packets); }},
        {"order", "text", "", [](const RunView& r) { return text(r.m.order); }},
        {"match", "text", "", [](const RunView& r) { return text(r.m.match); }},
        {"protocol", "text", "", [](const RunView& r) { return text(r.m.protocol); }},
        {"engine", "text", "classify.engine",
         [](const RunView& r) { return text(r.m.classify.engine); }},
        {"seed", "seed", "", [](const RunView& r) { return whole(r.m.seed); }},
        {"passes", "passes", "classify.passes",
         [](const RunView& r) { return whole(r.m.classify.passNsPerPacket.size()); }},
        {"ns_per_packet_median", "ns/packet", "classify.ns_per_packet.median",
         [](const RunView& r) { return perPacket(r, real(r.pass.median)); }},
        {"ns_per_packet_min", "ns/packet", "classify.ns_per_packet.min",
         [](const RunView& r) { return perPacket(r, real(r.pass.min)); }},
        {"ns_per_packet_max", "ns/packet", "classify.ns_per_packet.max",
         [](const RunView& r) { return perPacket(r, real(r.pass.max)); }},
        {"mpps", "Mpps", "classify.mpps",
         [](const RunView& r) { return perPacket(r, real(r.pass.mpps)); }},
        {"nodes", "nodes", "index.nodes", [](const RunView& r) { return whole(r.m.index.nodes); }},
        {"index_bytes", "bytes", "index.bytes",
         [](const RunView& r) { return whole(r.m.index.bytes); }},
        {"bytes_charged", "bytes", "index.bytes_charged",
         [](const RunView& r) { return whole(r.m.index.bytesCharged); }},
        {"build_ns", "ns", "index.build_ns",
         [](const RunView& r) { return signedWhole(r.m.index.buildNs); }},
        {"accesses_avg", "moves/packet", "accesses.avg",
         [](const RunView& r) { return perPacket(r, real(r.m.lookup.accesses.avg)); }},
        {"matched", "packets", "matched",
         [](const RunView& r) { return whole(r.m.lookup.matched); }},
        {"unmatched", "packets", "unmatched",
         [](const RunView& r) { return whole(r.m.lookup.unmatched); }},
        {"updates.inserts", "updates", "updates.inserts",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.inserts); });
         }},
        {"updates.deletes", "updates", "updates.deletes",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.deletes); });
         }},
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
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.nodesCreated); });
         }},
        {"updates.nodes_removed", "nodes", "updates.nodes_removed",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.nodesRemoved); });
         }},
        {"updates.set_words.avg", "words/update", "updates.set_words.avg",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return real(u.setWordsAvg); });
         }},
        {"updates.set_words.max", "words/update", "updates.set_words.max",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.setWordsMax); });
         }},
        {"updates.rebuild_ns", "ns", "updates.rebuild_ns",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return signedWhole(u.rebuildNs); });
         }},
        {"updates.rebuild_ratio.insert_p50", "ratio", "updates.rebuild_ratio.insert_p50",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) {
             // The ratio to the median is given the distribution and the number of updates behind
             // it; the columns ending in _mean, added by addUpdateColumns, take the mean instead.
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
           return ofInterleaved(
               r, [](const UpdateMetrics& u) { return real(u.interleavedNsPerPacket); });
         }},
        {"updates.plain.ns_per_packet", "ns/packet", "updates.interleaved.plain_ns_per_packet",
         [](const RunView& r) {
           // The plain cost is the timed pass's median again, the same figure as
           // ns_per_packet_median. It goes through ofInterleaved so that it appears only beside an
           // interleaved cost to compare it with.
           return ofInterleaved(r, [&](const UpdateMetrics&) { return real(r.pass.median); });
         }},
        {"sets", "text", "index.sets", [](const RunView& r) { return text(r.m.index.sets); }},
        {"set_bytes", "bytes", "index.set_bytes",
         [](const RunView& r) { return whole(r.m.index.setBytes); }},
        {"and_reads_avg", "loads/packet", "and_reads.avg",
         [](const RunView& r) { return real(r.m.lookup.andReadsAvg); }},
        {"and_reads_max", "loads/packet", "and_reads.max",
         [](const RunView& r) { return whole(r.m.lookup.andReadsMax); }},
        {"updates.index_bytes", "bytes", "updates.index_bytes",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.indexBytes); });
         }},
        {"updates.fresh_index_bytes", "bytes", "updates.fresh_index_bytes",
         [](const RunView& r) {
           return ofUpdates(r, [](const UpdateMetrics& u) { return whole(u.freshIndexBytes); });
         }},
        {"levels", "text", "index.levels.scheme",
         [](const RunView& r) { return text(r.m.index.levels); }},
        {"level_p", "probability", "index.levels.p",
         [](const RunView& r) { return real(r.m.index.levelP); }},
        {"max_level", "levels", "index.levels.max_level",
         [](const RunView& r) { return whole(static_cast<std::uint64_t>(r.m.index.maxLevel)); }},
        {"moves_search_avg", "moves/search", "accesses.search.avg",
         [](const RunView& r) { return perPacket(r, real(r.m.lookup.searchMovesAvg)); }},
        {"moves_search_expected", "moves/search", "accesses.search.expected",
         [](const RunView& r) { return perPacket(r, realOr(r.m.lookup.searchMovesExpected)); }},
    };
    // The helpers append to the vector, so the order of these calls matters as much as the order
    // of the entries above.
    addReadColumns(columns);
    addUpdateColumns(columns);
    // The first part of the seed figures, preceded by their count. The remaining figures are added
    // further down, behind columns that would otherwise have to shift.
    addSeedColumns(columns, 0, kSeedFiguresInPlace);
    addMemoryColumns(columns);
    columns.push_back(
        {"address_family", "text", "index.address_family",
         [](const RunView& r) { return text(r.m.family); }});
    // The second call adds only the lower words of the IPv6 addresses. Their columns are in the
    // table for every run, so the set of columns does not depend on the address family; in an IPv4
    // run their cells are empty.
    addReadColumns(columns, true);
    columns.push_back({"wide_rules", "rules", "index.wide_rules",
                       [](const RunView& r) { return whole(r.m.index.wideRules); }});
    columns.push_back({"image_form", "text", "classify.image_form", [](const RunView& r) {
                         // The form is optional, and its text is taken only after the test that it
                         // is there.
                         return r.m.classify.imageForm ? text(*r.m.classify.imageForm) : Cell();
                       }});
    // Starts where the earlier call stopped, so no figure is left out or added twice, and a start
    // other than 0 keeps seeds.count from being repeated.
    addSeedColumns(columns, kSeedFiguresInPlace, seedFigures().size());
    columns.push_back({"updates.calls.ns_per_packet", "ns/packet",
                       "updates.interleaved.calls_ns_per_packet", [](const RunView& r) {
                         return ofInterleaved(r, [](const UpdateMetrics& u) {
                           return real(u.interleavedCallsNsPerPacket);
                         });
                       }});
    return columns;
  }();
  return table;
}

}  // namespace

// Hands out the one shared table by reference, so callers see the same columns in the same order
// on every call and may keep the reference.
const std::vector<MetricColumn>& metricColumns() { return columnTable(); }

}  // namespace skipclass
