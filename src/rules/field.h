// The header fields: one table, one row a field, in field order. Everything that treats the
// fields alike walks it: the rule and trace readers (a field's rule tokens and trace column),
// the packet keys, the index's lists (one a row, with the row's node and sentinel names), the
// AND over the sets (two a field), the research outputs and the messages (its names). A new
// research field is a new row, the readers' handling of its kind, and the tests.
//
// The experiment's outputs have a fixed description of their own (kExperimentFields): its
// five fields' separators in "finallmaching.txt" and lines in "memorry.txt", which do not
// follow the table, so that rows added to it leave the experiment's bytes alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace skipclass {

// The closed range [lo, hi] of values that a rule covers in one field, unsigned 32-bit.
struct KeyRange {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  constexpr bool contains(std::uint32_t key) const { return lo <= key && key <= hi; }
  friend constexpr bool operator==(const KeyRange&, const KeyRange&) = default;
};

// How a rule states what it covers in a field, and so how its rule tokens read:
//   Prefix     one token, address/length: the addresses that share the first length bits;
//   PortRange  three tokens, low ":" high: a closed range of values;
//   ValueMask  one token, 0xVV/0xMM: one value, or every value where the mask is 0.
// The index stores each as a closed range; a value-and-mask range of one value is one key,
// every other range two (its two ends).
enum class MatchKind { Prefix, PortRange, ValueMask };

constexpr std::size_t ruleTokensOf(MatchKind k) { return k == MatchKind::PortRange ? 3 : 1; }

struct FieldSpec {
  std::string_view key;          // its name in the metrics and the research outputs
  std::string_view title;        // its name in messages ("source port", then " low")
  std::string_view ruleColumn;   // what its tokens of a rule line are, in messages
  MatchKind kind;
  unsigned keyBits;              // width of its values: a packet's value is below 2^keyBits
  std::size_t traceColumn;       // the 0-based column of its value in a packet line
  std::string_view name;         // name text of the nodes that the build inserts
  std::string_view headName;     // head sentinel
  std::string_view endName;      // end sentinel
  std::uint32_t endKey;          // key of the end sentinel (data only: sentinels go by identity)

  constexpr std::size_t ruleTokens() const { return ruleTokensOf(kind); }
};

inline constexpr std::array kFieldTable = {
    FieldSpec{"src_ip", "source address", "source", MatchKind::Prefix, 32, 0, "srcip", "headips",
              "NILips", 2147483647U},
    FieldSpec{"dst_ip", "destination address", "destination", MatchKind::Prefix, 32, 1, "desip",
              "headipd", "NILipd", 4294967295U},
    FieldSpec{"src_port", "source port", "source ports lo : hi", MatchKind::PortRange, 16, 2,
              "srcport", "headprts", "NILprts", 2147483647U},
    FieldSpec{"dst_port", "destination port", "destination ports lo : hi", MatchKind::PortRange,
              16, 3, "destport", "headprtd", "NILprtd", 2147483647U},
    FieldSpec{"protocol", "protocol", "protocol", MatchKind::ValueMask, 8, 4, "protocol", "headp",
              "NILp", 2147483647U},
    // The lower words of IPv6 addresses: an IPv6 index holds these rows too (the first two rows
    // are then its addresses' most significant words), an IPv4 index only the five above.
    FieldSpec{"src_ip.w1", "source address word 1", "source", MatchKind::Prefix, 32, 5, "srcip1",
              "headips1", "NILips1", 4294967295U},
    FieldSpec{"src_ip.w2", "source address word 2", "source", MatchKind::Prefix, 32, 6, "srcip2",
              "headips2", "NILips2", 4294967295U},
    FieldSpec{"src_ip.w3", "source address word 3", "source", MatchKind::Prefix, 32, 7, "srcip3",
              "headips3", "NILips3", 4294967295U},
    FieldSpec{"dst_ip.w1", "destination address word 1", "destination", MatchKind::Prefix, 32, 8,
              "desip1", "headipd1", "NILipd1", 4294967295U},
    FieldSpec{"dst_ip.w2", "destination address word 2", "destination", MatchKind::Prefix, 32, 9,
              "desip2", "headipd2", "NILipd2", 4294967295U},
    FieldSpec{"dst_ip.w3", "destination address word 3", "destination", MatchKind::Prefix, 32, 10,
              "desip3", "headipd3", "NILipd3", 4294967295U},
};

inline constexpr std::size_t kFieldCount = kFieldTable.size();

// The fields of an index by the family of its addresses. IPv4: the first five rows, one
// field an address. IPv6: every row, an address searched as four 32-bit words (the way
// DPDK's ACL library defines its IPv6 fields): rows 0 and 1 hold the source and destination
// addresses' most significant words, rows 5 to 10 their other words, most significant first.
// A /L prefix covers exactly the address's word in the words before L / 32, the range of the
// values sharing its first L % 32 bits in word L / 32, and every value in the words after.
inline constexpr std::size_t kIpv4FieldCount = 5;
inline constexpr std::size_t kIpv6FieldCount = kFieldCount;

// The fields that code names one by one (the experiment's readers, the prefix lengths of the
// priority order), at their rows' positions.
enum class Field : std::size_t { SrcIp, DstIp, SrcPort, DstPort, Protocol };

// The position of a field in field order, for arrays indexed by field.
constexpr std::size_t fieldPos(Field f) { return static_cast<std::size_t>(f); }

inline constexpr std::array<Field, kFieldCount> kFields = [] {
  std::array<Field, kFieldCount> all{};
  for (std::size_t i = 0; i < kFieldCount; ++i) all[i] = static_cast<Field>(i);
  return all;
}();

constexpr const FieldSpec& info(Field f) { return kFieldTable[fieldPos(f)]; }

// The first `count` fields: an index's, in field order.
inline constexpr std::span<const Field> fieldsOf(std::size_t count) {
  return std::span<const Field>(kFields).first(count);
}

// The fields of an IPv4 index.
inline constexpr std::span<const Field> kIpv4Fields = fieldsOf(kIpv4FieldCount);

// The fields of an IPv6 address's four words, the most significant first: source (0) or
// destination (1).
inline constexpr std::array<std::array<Field, 4>, 2> kAddressWords = {{
    {Field::SrcIp, static_cast<Field>(5), static_cast<Field>(6), static_cast<Field>(7)},
    {Field::DstIp, static_cast<Field>(8), static_cast<Field>(9), static_cast<Field>(10)},
}};

// A field's name in the metrics and the research outputs of an index of `count` fields: the
// row's key, but "src_ip.w0" and "dst_ip.w0" for the first two rows of an IPv6 index.
constexpr std::string_view fieldKey(Field f, std::size_t count) {
  if (count > kIpv4FieldCount) {
    if (f == Field::SrcIp) return "src_ip.w0";
    if (f == Field::DstIp) return "dst_ip.w0";
  }
  return info(f).key;
}

static_assert(info(Field::SrcIp).key == "src_ip" && info(Field::DstIp).key == "dst_ip" &&
                  info(Field::SrcPort).key == "src_port" &&
                  info(Field::DstPort).key == "dst_port" &&
                  info(Field::Protocol).key == "protocol",
              "the named fields stand at their rows");

// The rule tokens of a line, the IPv4 fields' in field order (the optional flags token after
// them); an IPv6 line has the same tokens, each address one token.
inline constexpr std::size_t kRuleLineTokens = [] {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kIpv4FieldCount; ++i) n += kFieldTable[i].ruleTokens();
  return n;
}();

// Each IPv4 field's value has a column of its own among a packet line's first five.
static_assert(
    [] {
      std::array<bool, kIpv4FieldCount> taken{};
      for (std::size_t i = 0; i < kIpv4FieldCount; ++i) {
        const FieldSpec& s = kFieldTable[i];
        if (s.traceColumn >= kIpv4FieldCount || taken[s.traceColumn]) return false;
        taken[s.traceColumn] = true;
      }
      return true;
    }(),
    "one packet-line column a field");

// The experiment's own description of its five fields, in field order.
struct ExperimentField {
  std::size_t separatorStars;    // asterisks of its separator in "finallmaching.txt" (0: none)
  std::string_view memoryLabel;  // its line of "memorry.txt", before the bytes
};

inline constexpr std::array<ExperimentField, 5> kExperimentFields = {{
    {127, "\n memorry space src:"},
    {129, "\n  memorry space des:"},
    {134, "\n  memorry space sp:"},
    {0, "\n  memorry space dp:"},
    {122, "\n  memorry space pro:"},
}};
static_assert(kExperimentFields.size() <= kFieldCount,
              "the experiment's fields are the table's first rows");

}  // namespace skipclass
