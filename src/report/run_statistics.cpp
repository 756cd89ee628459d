/*
 * Folds each packet's slowest field and highest access count into running totals and extremes; the
 * averages are divided on demand by the caller's n, not by packetCounter.
 */
#include "report/run_statistics.h"

namespace skipclass {

std::uint64_t RunStatistics::updateStatistics(const PacketMeasure& packet) {
  totalIntersectionTime += packet.intersectionTime;
  const double searchTime = largestOf(packet.fieldTime);
  totalSearchTime += searchTime;
  if (searchTime > maxSearchTime) maxSearchTime = searchTime;
  // No else here: a first packet of 2.5 ms replaces both starting values, 0 and 9999999999.
  if (searchTime < minSearchTime) minSearchTime = searchTime;
  ++packetCounter;
  const auto packetAccess =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(largestOf(packet.fieldAccess)));
  totalAccess += static_cast<std::int64_t>(packetAccess);
  if (packetAccess > maxAccess) maxAccess = packetAccess;
  if (packetAccess < minAccess) minAccess = packetAccess;
  return packetAccess;
}

std::int64_t RunStatistics::averageAccess(std::size_t n) const {
  // Integer division drops the fraction: 7 accesses over 2 packets give 3.
  return n == 0 ? 0 : totalAccess / static_cast<std::int64_t>(n);
}

double RunStatistics::averageSearchTime(std::size_t n) const {
  return n == 0 ? 0.0 : totalSearchTime / static_cast<double>(n);
}

double RunStatistics::averageIntersectionTime(std::size_t n) const {
  return n == 0 ? 0.0 : totalIntersectionTime / static_cast<double>(n);
}

}  // namespace skipclass
