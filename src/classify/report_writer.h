// The texts of the run's summaries: the end of index building, and the final reports on
// the console and in "memorry.txt", "searchFile.txt" and "timeFile.txt".
//
// Every text, number format and line end of those outputs is written here and nowhere
// else. Numbers use the streams' default format (integers in decimal, doubles with six
// significant digits). A line end that ends a row is written with a flush; "\n" inside a
// text is part of the text. Three section headers are Persian, as Windows-1256 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "classify/run_statistics.h"
#include "index/field.h"

namespace skipclass {

// The Windows-1256 section headers, byte for byte.
extern const std::string_view kMemoryAccessHeader;  // 79 bytes
extern const std::string_view kBuildTimeHeader;     // 81 bytes
extern const std::string_view kSearchTimeHeader;    // 67 bytes

// What the index building phase says when it has inserted every rule.
void writeBuildEnd(std::int32_t totalMemory, std::ostream& console, std::ostream& memFile);

struct ReportValues {
  std::int32_t nodeCount = 0;
  std::array<std::int32_t, kFieldCount> memory{};  // bytes per field, field order
  std::int32_t totalMemory = 0;
  double totalBuildTime = 0.0;
  std::size_t packetCount = 0;
  const RunStatistics* statistics = nullptr;
};

// The summary of the run, in its fixed order across the four streams.
void writeReports(const ReportValues& values, std::ostream& console, std::ostream& memFile,
                  std::ostream& searchFile, std::ostream& timeFile);

}  // namespace skipclass
