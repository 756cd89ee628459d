// The index's view of the five header fields: for each list, the name text of the nodes
// the build inserts, its two sentinels and its end key. Read in field order by the index,
// the build loop and the reports.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

struct FieldInfo {
  std::string_view name;      // name text of the nodes that the build loop inserts
  std::string_view headName;  // head sentinel
  std::string_view endName;   // end sentinel
  std::uint32_t endKey;       // key of the end sentinel (data only: sentinels go by identity)
};

inline constexpr std::array<FieldInfo, kFieldCount> kFieldInfo = {{
    {"srcip", "headips", "NILips", 2147483647U},
    {"desip", "headipd", "NILipd", 4294967295U},
    {"srcport", "headprts", "NILprts", 2147483647U},
    {"destport", "headprtd", "NILprtd", 2147483647U},
    {"protocol", "headp", "NILp", 2147483647U},
}};

constexpr const FieldInfo& info(Field f) { return kFieldInfo[fieldPos(f)]; }

}  // namespace skipclass
