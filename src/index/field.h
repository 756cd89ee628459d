// The five header fields, declared once.
//
// Everything that treats the five fields alike (the five skip lists, the build loop, the
// searches of a packet, the memory counters, the reports) walks this table in field
// order: source address, destination address, source port, destination port, protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

enum class Field : std::size_t { SrcIp, DstIp, SrcPort, DstPort, Protocol };

inline constexpr std::size_t kFieldCount = 5;
inline constexpr std::array<Field, kFieldCount> kFields = {
    Field::SrcIp, Field::DstIp, Field::SrcPort, Field::DstPort, Field::Protocol};

constexpr std::size_t fieldPos(Field f) { return static_cast<std::size_t>(f); }

// The closed range [lo, hi] of keys that a rule covers in one field, unsigned 32-bit.
struct KeyRange {
  std::uint32_t lo;
  std::uint32_t hi;
  constexpr bool contains(std::uint32_t key) const { return lo <= key && key <= hi; }
};

struct FieldInfo {
  std::string_view name;      // name text of the nodes that the build loop inserts
  std::string_view headName;  // head sentinel
  std::string_view endName;   // end sentinel
  std::uint32_t endKey;       // key of the end sentinel (data only: sentinels go by identity)
  int keysPerRule;            // 2: low end then high end; 1: the protocol value alone
  KeyRange (*range)(const Rule& src, const Rule& dst);  // what rule j covers in this field
};

inline constexpr std::array<FieldInfo, kFieldCount> kFieldInfo = {{
    {"srcip", "headips", "NILips", 2147483647U, 2,
     [](const Rule& s, const Rule&) {
       return KeyRange{s.lo, s.hi};
     }},
    {"desip", "headipd", "NILipd", 4294967295U, 2,
     [](const Rule&, const Rule& d) {
       return KeyRange{d.lo, d.hi};
     }},
    {"srcport", "headprts", "NILprts", 2147483647U, 2,
     [](const Rule& s, const Rule&) {
       return KeyRange{static_cast<std::uint32_t>(s.srcPortLo),
                       static_cast<std::uint32_t>(s.srcPortHi)};
     }},
    {"destport", "headprtd", "NILprtd", 2147483647U, 2,
     [](const Rule&, const Rule& d) {
       return KeyRange{static_cast<std::uint32_t>(d.dstPortLo),
                       static_cast<std::uint32_t>(d.dstPortHi)};
     }},
    {"protocol", "headp", "NILp", 2147483647U, 1,
     [](const Rule& s, const Rule&) {
       auto p = static_cast<std::uint32_t>(s.protocol);
       return KeyRange{p, p};
     }},
}};

constexpr const FieldInfo& info(Field f) { return kFieldInfo[fieldPos(f)]; }

}  // namespace skipclass
