// The one table of the five header fields, in field order: for each, the name text of the
// nodes the build inserts, its list's two sentinels and end key, the asterisks of its
// separator in "finallmaching.txt" (none for the destination port), its line in
// "memorry.txt" and its name in the research outputs. The index, the build loop, the
// writer and the metrics all read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

struct FieldInfo {
  std::string_view name;         // name text of the nodes that the build loop inserts
  std::string_view headName;     // head sentinel
  std::string_view endName;      // end sentinel
  std::uint32_t endKey;          // key of the end sentinel (data only: sentinels go by identity)
  std::size_t separatorStars;    // asterisks of its separator in "finallmaching.txt"
  std::string_view memoryLabel;  // its line of "memorry.txt", before the bytes
  std::string_view key;          // its name in the metrics and the research outputs
};

inline constexpr std::array<FieldInfo, kFieldCount> kFieldInfo = {{
    {"srcip", "headips", "NILips", 2147483647U, 127, "\n memorry space src:", "src_ip"},
    {"desip", "headipd", "NILipd", 4294967295U, 129, "\n  memorry space des:", "dst_ip"},
    {"srcport", "headprts", "NILprts", 2147483647U, 134, "\n  memorry space sp:", "src_port"},
    {"destport", "headprtd", "NILprtd", 2147483647U, 0, "\n  memorry space dp:", "dst_port"},
    {"protocol", "headp", "NILp", 2147483647U, 122, "\n  memorry space pro:", "protocol"},
}};

constexpr const FieldInfo& info(Field f) { return kFieldInfo[fieldPos(f)]; }

}  // namespace skipclass
