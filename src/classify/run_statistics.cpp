/*
 * Folds each packet's measurements into running totals and extremes, and prints the packet's
 * console line on the way. The averages are computed on request from the totals, with a packet
 * count given by the caller, not packetCounter.
 */
#include "classify/run_statistics.h"

namespace skipclass {

void RunStatistics::updateStatistics(const PacketMeasure& packet, std::ostream& console) {
  totalIntersectionTime += packet.intersectionTime;
  // One value picked by largestOf stands for the packet's search time; the five field times are
  // not added up.
  const double searchTime = largestOf(packet.fieldTime);
  totalSearchTime += searchTime;
  if (searchTime > maxSearchTime) maxSearchTime = searchTime;
  if (searchTime < minSearchTime) minSearchTime = searchTime;
  console << "Packet " << packetCounter << ": ";
  // Incremented after printing, so the line shows the number the counter held on entry.
  ++packetCounter;
  const auto packetAccess =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(largestOf(packet.fieldAccess)));
  console << "\tMA per packet : " << packetAccess;
  totalAccess += static_cast<std::int64_t>(packetAccess);
  if (packetAccess > maxAccess) maxAccess = packetAccess;
  if (packetAccess < minAccess) minAccess = packetAccess;
  console << std::endl;
}

std::int64_t RunStatistics::averageAccess(std::size_t n) const {
  // Without the zero check an empty trace would divide integers by zero, which is undefined. The
  // quotient drops its fraction.
  return n == 0 ? 0 : totalAccess / static_cast<std::int64_t>(n);
}

double RunStatistics::averageSearchTime(std::size_t n) const {
  return n == 0 ? 0.0 : totalSearchTime / static_cast<double>(n);
}

double RunStatistics::averageIntersectionTime(std::size_t n) const {
  return n == 0 ? 0.0 : totalIntersectionTime / static_cast<double>(n);
}

}  // namespace skipclass
