/*
 * Words and draws an index and the searches made in it: a CSV line for every node, a text that
 * follows a packet's searches step by step, and one SVG document with a panel for each field.
 * Nothing is searched here; steps, moves, nodes taken and rule counts arrive in the explanation,
 * and the node lists supply keys, levels and set sizes. Lists and fields are paired by position,
 * so entry f of the nodes must be the list that entry f of the packet was searched in. Text and
 * drawing share the formatting functions and nodesRead, so they agree on keys and counts.
 */
#include "report/index_data.h"

#include <algorithm>
#include <sstream>

#include "rules/address6_text.h"
#include "rules/field.h"

namespace skipclass {

namespace {

using Step = FieldSkipList::SearchStep;

// A 32-bit prefix field's values are shown as addresses too.
bool isAddress(std::size_t f) {
  // The width is tested along with the kind, so a prefix field of another width is printed as a
  // plain number.
  return kFieldTable[f].kind == MatchKind::Prefix && kFieldTable[f].keyBits == 32;
}

// An index of more fields than IPv4's five searches IPv6 addresses as four words each.
bool ipv6(std::size_t fields) { return fields > kIpv4FieldCount; }

// Takes the octets from the most significant down; the first needs no mask, as the shift alone
// leaves 0 to 255. 0xC0A80001 gives 192.168.0.1.
std::string dotted(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::string hex(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The digits come out lowest first and each goes in front of the earlier ones, so 0x0db8 gives
  // "db8" without a leading zero. The body runs before the test so that 0 gives "0"; otherwise
  // hexGroups would leave an empty group beside its colon.
  do {
    text.insert(text.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return text;
}

// An IPv6 address's word as the address writes it: its two 16-bit groups in hexadecimal,
// "2001:db8".
std::string hexGroups(std::uint32_t v) { return hex(v >> 16) + ":" + hex(v & 0xFFFF); }

// A key of field f of an index of `fields` fields as the texts show it: an IPv6 address's
// word in its hexadecimal groups, any other key as the trace writes it.
std::string keyText(std::size_t f, std::size_t fields, std::uint32_t v) {
  // An IPv4 address key stays a decimal number here; the dotted form is added by valueText alone.
  return isAddress(f) && ipv6(fields) ? hexGroups(v) : std::to_string(v);
}

// A value as the trace writes it, with the address form beside an address (or an IPv6
// address's word).
std::string valueText(std::size_t f, std::size_t fields, std::uint32_t v) {
  if (!isAddress(f)) return std::to_string(v);
  return std::to_string(v) + " (" + (ipv6(fields) ? hexGroups(v) : dotted(v)) + ")";
}

// A field's name in an index of `fields` fields.
std::string_view nameOf(std::size_t f, std::size_t fields) {
  return fieldKey(kFields[f], fields);
}

// Zero takes the plural form, as in "0 nodes".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The keys, levels and rules of a list are parallel: entry k of each describes one node, and the
// length of the keys bounds the loop, so the three must be equally long. An empty list writes no
// line.
void writeIndexDump(std::ostream& out, const IndexNodes& nodes) {
  out << "field,key,level,rules,max_level\n";
  for (std::size_t f = 0; f < nodes.size(); ++f) {
    const ListNodes& list = nodes[f];
    const std::string_view name = nameOf(f, nodes.size());
    for (std::size_t k = 0; k < list.keys.size(); ++k) {
      out << name << ',' << list.keys[k] << ',' << list.levels[k] << ',' << list.rules[k] << ','
          << list.maxLevel << '\n';
    }
  }
}

// Counts steps, not distinct nodes: a node compared on two levels counts twice. The steps move,
// move, drop, drop at end give 3.
std::size_t nodesRead(const FieldSkipList::SearchTrace& trace) {
  return static_cast<std::size_t>(std::count_if(trace.steps.begin(), trace.steps.end(),
                                                [](const Step& s) {
                                                  return s.kind != Step::Kind::DropAtEnd;
                                                }));
}

// Needs a list in nodes for each field of the packet. Of a field's two taken nodes either both are
// set or both are null, as the first alone is tested before both are read.
void writeExplanation(std::ostream& out, const PacketExplanation& packet, const IndexNodes& nodes,
                      MatchMode mode, const std::string& sets) {
  const std::size_t fields = packet.fields.size();
  out << "packet " << packet.number << ":";
  if (ipv6(fields)) {
    // The whole addresses, as the trace writes them, then the other fields.
    for (std::size_t a = 0; a < 2; ++a) {
      // An address's first word stands among the IPv4 fields and its other three after them, so
      // the words are gathered through kAddressWords and not as a run of neighbouring positions.
      std::array<std::uint32_t, 4> words{};
      for (std::size_t w = 0; w < 4; ++w) {
        words[w] = packet.fields[fieldPos(kAddressWords[a][w])].value;
      }
      out << (a == 0 ? " " : ", ") << kFieldTable[a].key << ' ' << address6Text(words);
    }
    // Positions 0 and 1 are the addresses just written, and those from kIpv4FieldCount on are
    // their lower words, so the loop leaves both ends out.
    for (std::size_t f = 2; f < kIpv4FieldCount; ++f) {
      out << ", " << kFieldTable[f].key << ' ' << packet.fields[f].value;
    }
  } else {
    for (std::size_t f = 0; f < fields; ++f) {
      out << (f == 0 ? " " : ", ") << kFieldTable[f].key << ' '
          << (isAddress(f) ? dotted(packet.fields[f].value)
                           : std::to_string(packet.fields[f].value));
    }
  }
  out << '\n';
  for (std::size_t f = 0; f < fields; ++f) {
    const FieldExplanation& field = packet.fields[f];
    const FieldSkipList::SearchTrace& search = field.trace.search;
    // startLevel counts levels, so the highest one walked is one less: a start level of 4 prints
    // "levels 3 down to 0".
    out << "  " << nameOf(f, fields) << ' ' << valueText(f, fields, field.value) << ": a list of "
        << plural(nodes[f].keys.size(), "node", "nodes") << ", levels " << search.startLevel - 1
        << " down to 0\n";
    for (const Step& s : search.steps) {
      out << "    level " << s.level << ": ";
      switch (s.kind) {
        case Step::Kind::Move:
          // "Below" compares the node's key with the value searched for. A key equal to the value
          // is not below it, so the search drops in front of that node and meets it as
          // place.atOrAbove.
          out << keyText(f, fields, s.key) << " is below: move\n";
          break;
        case Step::Kind::Drop:
          out << keyText(f, fields, s.key) << " is not below: drop\n";
          break;
        case Step::Kind::DropAtEnd:
          out << "the end of the list: drop\n";
          break;
      }
    }
    out << "    " << plural(static_cast<std::size_t>(search.moves), "move", "moves") << ", "
        << plural(nodesRead(search), "node", "nodes") << " read; ";
    const std::array<const Skip_Node*, 2>& taken = field.trace.nodes;
    // Both entries naming one node means that its set alone gives the field's rules, so one count
    // is enough.
    if (taken[0] != nullptr && taken[0] == taken[1]) {
      out << "the node of " << keyText(f, fields, taken[0]->key) << ": "
          << plural(field.rules, "rule", "rules")
          << '\n';
    } else if (taken[0] != nullptr) {
      // The last count is of the AND of the two sets, so it is at most the smaller: sets of 5 and
      // 3 rules share between 0 and 3.
      out << "between the nodes of " << keyText(f, fields, taken[0]->key) << " ("
          << plural(field.nodeRules[0], "rule", "rules") << ") and "
          << keyText(f, fields, taken[1]->key) << " ("
          << plural(field.nodeRules[1], "rule", "rules") << "): "
          << plural(field.rules, "rule", "rules") << " in both\n";
    } else if (search.place.below == nullptr) {
      // No node was taken from here on, and the place tells why. An empty list has no neighbour on
      // either side and is worded by this branch, since it is tested first.
      out << "below every key: no rules\n";
    } else if (search.place.atOrAbove == nullptr) {
      out << "above every key: no rules\n";
    } else {
      out << "no node of this key" << (mode == MatchMode::Exact ? " (exact matching)" : "")
          << ": no rules\n";
    }
  }
  // Two sets are counted for each field even where both are the same node's, so five fields give
  // 10.
  out << "  AND of the " << 2 * fields << " sets (" << sets << "): "
      << plural(packet.andReads.words, "word", "words") << " and "
      << plural(packet.andReads.numbers, "block number", "block numbers") << " read, "
      << plural(packet.commonRules, "rule", "rules") << " in all " << fields << " fields; ";
  if (packet.rule == kNoRule) {
    out << "no rule (not matching)\n";
  } else {
    out << "rule " << packet.rule << '\n';
  }
}

namespace {

// SVG geometry, in pixels.
constexpr int kColumn = 30;    // one column: a node, the head, the end or a run left out
constexpr int kRow = 16;       // one level
// Must stay below kRow and kColumn, or neighbouring boxes would touch; with 16 pixels a level, 5
// remain between two boxes of a tower.
constexpr int kBox = 11;       // a level's box in a tower
constexpr int kLeft = 24;
constexpr int kTitle = 22;     // a panel's title line
constexpr int kLabels = 72;    // the keys under the towers, written upwards
constexpr int kLegend = 40;

// One pass over the input appends to a separate text, so the ampersand that begins an entity is
// not escaped again, as it would be by replacements made one after another.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A column of a panel: the head, a node (by its rank in key order), a run of nodes left
// out, or the end sentinel.
struct Column {
  enum class Kind { Head, Node, Gap, End } kind;
  std::size_t rank = 0;     // Node: its rank; Gap: the nodes left out
};

// A binary search, so the keys must be increasing. An absent key gets the rank of the next larger
// one, and a key above all of them the number of nodes, which is no node's rank: with keys 10, 20
// and 30, 20 gives 1, 25 gives 2 and 40 gives 3.
std::size_t rankOf(const ListNodes& list, std::uint32_t key) {
  return static_cast<std::size_t>(std::lower_bound(list.keys.begin(), list.keys.end(), key) -
                                  list.keys.begin());
}

// One field's drawing. The constructor decides which columns appear, which settles the size; draw
// may then place the panel at any height of the document.
class Panel {
 public:
  Panel(const FieldExplanation& field, const ListNodes& list, std::size_t f, std::size_t fields)
      : field_(field), list_(list), f_(f), fields_(fields), levels_(std::max(field.trace.search.startLevel, 1)) {
    std::vector<std::size_t> ranks;
    for (const Step& s : field.trace.search.steps) {
      // Each node the search compared needs a column, because drawPath finds its line ends by key.
      // A drop at the end has no node and is drawn to the end column.
      if (s.kind != Step::Kind::DropAtEnd) ranks.push_back(rankOf(list, s.key));
    }
    // The nodes next to the value: two on each side of where it falls.
    const std::size_t at = rankOf(list, field.value);
    // With the value falling at rank 5 of 20 nodes this adds ranks 3 to 6; at rank 0 it adds 0 and
    // 1. The test before the subtraction keeps the unsigned rank from wrapping round.
    for (std::size_t r = at >= 2 ? at - 2 : 0; r < std::min(at + 2, list.keys.size()); ++r) {
      ranks.push_back(r);
    }
    // The ranks arrive in search order, with repeats where a node was compared on several levels
    // or is also a neighbour of the value. The gap counts below need them increasing and distinct.
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    columns_.push_back({Column::Kind::Head, 0});
    std::size_t next = 0;  // the first rank not yet drawn or counted
    // Ranks 0, 3 and 4 of a list of 10 give the columns head, node 0, a gap of 2, node 3, node 4,
    // a gap of 5 and the end. Nodes drawn and gaps together add up to the list's size.
    for (std::size_t r : ranks) {
      if (r > next) columns_.push_back({Column::Kind::Gap, r - next});
      columns_.push_back({Column::Kind::Node, r});
      next = r + 1;
    }
    if (list.keys.size() > next) columns_.push_back({Column::Kind::Gap, list.keys.size() - next});
    columns_.push_back({Column::Kind::End, 0});
  }

  int width() const { return kLeft * 2 + static_cast<int>(columns_.size()) * kColumn; }
  // explanationSvg adds these heights up for the document and steps down by them while drawing, so
  // whatever draw paints has to fit in this many pixels.
  int height() const { return kTitle + levels_ * kRow + kLabels; }

  void draw(std::ostream& svg, int top) const {
    const FieldSkipList::SearchTrace& search = field_.trace.search;
    svg << "<text x=\"" << kLeft << "\" y=\"" << top + 15 << "\" class=\"title\">"
        << escaped(std::string(nameOf(f_, fields_)) + " " + valueText(f_, fields_, field_.value) + ": " +
                   plural(static_cast<std::size_t>(search.moves), "move", "moves") + ", " +
                   plural(nodesRead(search), "node", "nodes") + " read, " +
                   plural(field_.rules, "rule", "rules") + "; a list of " +
                   plural(list_.keys.size(), "node", "nodes"))
        << "</text>\n";
    const int base = top + kTitle;
    // SVG paints later elements over earlier ones, so the towers come first and the value's line
    // and the path stay visible on top of them.
    for (std::size_t c = 0; c < columns_.size(); ++c) drawColumn(svg, c, base);
    drawValue(svg, base);
    drawPath(svg, base);
  }

 private:
  int x(std::size_t column) const { return kLeft + static_cast<int>(column) * kColumn + kColumn / 2; }
  // SVG's y grows downwards, so level 0 gets the lowest row: with 4 levels and base 100, level 3
  // is centred at 108 and level 0 at 156.
  int y(int base, int level) const { return base + (levels_ - 1 - level) * kRow + kRow / 2; }

  std::size_t columnOfRank(std::size_t rank) const {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // The kind is tested too, as the rank member of a gap is a count and could equal the rank
      // looked for. A rank without a column falls through to the end column, which is the last.
      if (columns_[c].kind == Column::Kind::Node && columns_[c].rank == rank) return c;
    }
    return columns_.size() - 1;
  }
  std::size_t columnOfKey(std::uint32_t key) const { return columnOfRank(rankOf(list_, key)); }

  bool taken(std::size_t rank) const {
    for (const Skip_Node* n : field_.trace.nodes) {
      if (n != nullptr && rankOf(list_, n->key) == rank) return true;
    }
    return false;
  }

  void drawColumn(std::ostream& svg, std::size_t c, int base) const {
    const Column& col = columns_[c];
    const int cx = x(c);
    const int labelY = base + levels_ * kRow + 4;
    if (col.kind == Column::Kind::Gap) {
      svg << "<text x=\"" << cx << "\" y=\"" << y(base, 0) + 4
          << "\" class=\"gap\" text-anchor=\"middle\">+" << col.rank << "</text>\n";
      return;
    }
    int height = levels_;
    std::string cls = "sentinel";
    std::string label;
    if (col.kind == Column::Kind::Node) {
      // Capped at the rows of the panel, so a taller node does not reach into the title: a node of
      // level 6 in a panel of 4 rows gets 4 boxes.
      height = std::min(list_.levels[col.rank], levels_);
      cls = taken(col.rank) ? "taken" : "node";
      label = keyText(f_, fields_, list_.keys[col.rank]);
    } else {
      label = col.kind == Column::Kind::Head ? "head" : "end";
    }
    for (int l = 0; l < height; ++l) {
      svg << "<rect x=\"" << cx - kBox / 2 << "\" y=\"" << y(base, l) - kBox / 2 << "\" width=\""
          << kBox << "\" height=\"" << kBox << "\" class=\"" << cls << "\"/>\n";
    }
    svg << "<text transform=\"translate(" << cx + 3 << "," << labelY
        << ") rotate(90)\" class=\"key\">" << escaped(label) << "</text>\n";
  }

  void drawValue(std::ostream& svg, int base) const {
    const FieldSkipList::Place& place = field_.trace.search.place;
    int vx = 0;
    // The line runs through the node that has the value as its key; otherwise it stands halfway
    // between the neighbours, with the head or the end in place of a missing one. Columns 2 and 3
    // are centred at 99 and 129, so the line is at 114.
    if (place.atOrAbove != nullptr && place.atOrAbove->key == field_.value) {
      vx = x(columnOfKey(place.atOrAbove->key));
    } else {
      const std::size_t left = place.below == nullptr ? 0 : columnOfKey(place.below->key);
      const std::size_t right =
          place.atOrAbove == nullptr ? columns_.size() - 1 : columnOfKey(place.atOrAbove->key);
      vx = (x(left) + x(right)) / 2;
    }
    svg << "<line x1=\"" << vx << "\" y1=\"" << base - 4 << "\" x2=\"" << vx << "\" y2=\""
        << base + levels_ * kRow << "\" class=\"value\"/>\n";
  }

  void drawPath(std::ostream& svg, int base) const {
    std::size_t at = 0;  // the column the search stands on: the head first
    int last = levels_ - 1;
    svg << "<circle cx=\"" << x(at) << "\" cy=\"" << y(base, last) << "\" r=\"3\" class=\"start\"/>\n";
    for (const Step& s : field_.trace.search.steps) {
      // A descent is drawn when the first step of the lower level arrives, before that step's own
      // line, and in the column the search stands on.
      if (s.level != last) {
        svg << "<line x1=\"" << x(at) << "\" y1=\"" << y(base, last) << "\" x2=\"" << x(at)
            << "\" y2=\"" << y(base, s.level) << "\" class=\"down\"/>\n";
        last = s.level;
      }
      const std::size_t to =
          s.kind == Step::Kind::DropAtEnd ? columns_.size() - 1 : columnOfKey(s.key);
      if (s.kind == Step::Kind::Move) {
        svg << "<line x1=\"" << x(at) << "\" y1=\"" << y(base, s.level) << "\" x2=\"" << x(to)
            << "\" y2=\"" << y(base, s.level) << "\" class=\"move\"/>\n";
        at = to;
      } else {
        // The look that ends the level: to the node compared, then down.
        svg << "<line x1=\"" << x(at) << "\" y1=\"" << y(base, s.level) << "\" x2=\""
            << x(to) - kBox / 2 - 1 << "\" y2=\"" << y(base, s.level) << "\" class=\"look\"/>\n";
      }
    }
  }

  // References, not copies: the explanation and the list must outlive the panel, as
  // explanationSvg's arguments do.
  const FieldExplanation& field_;
  const ListNodes& list_;
  std::size_t f_;
  std::size_t fields_;
  int levels_;
  std::vector<Column> columns_;
};

}  // namespace

std::string explanationSvg(const std::vector<PacketExplanation>& packets, const IndexNodes& nodes) {
  int width = 800;  // wide enough for the legend
  int height = kLegend;
  // panels[p][f] draws field f of packet p. All panels exist before any text is written, because
  // the opening svg element already states the full width and height.
  std::vector<std::vector<Panel>> panels;
  for (const PacketExplanation& p : packets) {
    std::vector<Panel>& row = panels.emplace_back();
    height += kTitle;
    for (std::size_t f = 0; f < p.fields.size(); ++f) {
      const Panel& panel = row.emplace_back(p.fields[f], nodes[f], f, p.fields.size());
      width = std::max(width, panel.width());
      height += panel.height();
    }
  }
  // Without packets the document is the legend alone, 800 by 40.
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
      << "<style>\n"
         "text { font-family: sans-serif; font-size: 10px; fill: #222; }\n"
         ".packet { font-size: 14px; font-weight: bold; }\n"
         ".title { font-size: 12px; }\n"
         ".key { font-size: 9px; }\n"
         ".gap { fill: #888; }\n"
         ".node { fill: #dce8f5; stroke: #6b8db5; }\n"
         ".taken { fill: #8fd18f; stroke: #2e7d32; }\n"
         ".sentinel { fill: #ddd; stroke: #888; }\n"
         ".move, .down { stroke: #1f4fbf; stroke-width: 2.5; }\n"
         ".look { stroke: #e07b00; stroke-width: 1.5; stroke-dasharray: 4 2; }\n"
         ".value { stroke: #d32f2f; stroke-width: 1.5; stroke-dasharray: 2 2; }\n"
         ".start { fill: #1f4fbf; }\n"
         "</style>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // The legend.
  svg << "<line x1=\"" << kLeft << "\" y1=\"20\" x2=\"" << kLeft + 24
      << "\" y2=\"20\" class=\"move\"/><text x=\"" << kLeft + 30
      << "\" y=\"24\">a move (and a step down)</text>\n"
      << "<line x1=\"" << kLeft + 180 << "\" y1=\"20\" x2=\"" << kLeft + 204
      << "\" y2=\"20\" class=\"look\"/><text x=\"" << kLeft + 210
      << "\" y=\"24\">the look that ends a level</text>\n"
      << "<rect x=\"" << kLeft + 370 << "\" y=\"15\" width=\"" << kBox << "\" height=\"" << kBox
      << "\" class=\"taken\"/><text x=\"" << kLeft + 386
      << "\" y=\"24\">the node(s) whose set is taken</text>\n"
      << "<line x1=\"" << kLeft + 550 << "\" y1=\"12\" x2=\"" << kLeft + 550
      << "\" y2=\"28\" class=\"value\"/><text x=\"" << kLeft + 556
      << "\" y=\"24\">the value; +N: nodes not drawn</text>\n";
  // Repeats the sums that gave the height: the legend, a title for each packet and each panel's
  // height. One packet with one panel of 4 levels ends at 40 + 22 + 158 = 220. A change to one of
  // the two sums needs the same change in the other.
  int top = kLegend;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    const PacketExplanation& packet = packets[p];
    svg << "<text x=\"" << kLeft / 2 << "\" y=\"" << top + 16 << "\" class=\"packet\">"
        << escaped("packet " + std::to_string(packet.number) + ": " +
                   (packet.rule == kNoRule ? std::string("no rule")
                                           : "rule " + std::to_string(packet.rule)) +
                   ", " + plural(packet.commonRules, "rule", "rules") + " in all " +
                   std::to_string(packet.fields.size()) + " fields, " +
                   plural(packet.andReads.loads(), "load", "loads") + " of the AND")
        << "</text>\n";
    top += kTitle;
    for (const Panel& panel : panels[p]) {
      panel.draw(svg, top);
      top += panel.height();
    }
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace skipclass
