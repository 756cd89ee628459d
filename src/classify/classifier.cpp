/*
 * Looks up a packet's five header values in the index, ANDs the rule sets of the nodes found and
 * takes the lowest position left as the matching rule. matchRule stops at the first value without
 * a node, while classify searches all five so that each field gets its measurements. classify
 * holds its output back until the searches are done, so no writing falls inside a search's timed
 * window.
 */
#include "classify/classifier.h"

#include <string>

namespace skipclass {

namespace {

// Asterisks of the separator written for a field whose search found a node; the
// destination port writes none.
constexpr std::array<std::size_t, kFieldCount> kSeparatorStars = {127, 129, 134, 0, 122};
constexpr std::size_t kNoMatchStars = 125;

// count must not exceed 200, the length of the shared string, or the write would read past its
// end; the largest count passed here is 134.
void writeStars(std::ostream& out, std::size_t count) {
  static const std::string stars(200, '*');
  out.write(stars.data(), static_cast<std::streamsize>(count));
}

}  // namespace

std::size_t matchRule(Skip_List& skipList, const HeaderKeys& keys) {
  std::array<const Skip_Node*, kFieldCount> found{};
  for (Field f : kFields) {
    found[fieldPos(f)] = skipList.search(f, keys[fieldPos(f)]);
    // Returning here keeps null out of the AND below and skips the remaining searches, whose moves
    // then never reach the access counter.
    if (found[fieldPos(f)] == nullptr) return RuleBits::npos;
  }
  RuleBits match = found[0]->ruleSet;
  for (std::size_t i = 1; i < kFieldCount; ++i) match &= found[i]->ruleSet;
  return match.lowest();
}

PacketMeasure PacketClassifier::classify(std::uint64_t number, const HeaderKeys& keys) {
  PacketMeasure measure;
  std::array<const Skip_Node*, kFieldCount> found{};
  for (Field f : kFields) {
    const std::size_t i = fieldPos(f);
    const std::int64_t start = clock_.now();
    found[i] = index_.search(f, keys[i]);
    const std::int64_t stop = clock_.now();
    // Taken after every search so that one field's moves do not run into the next field's count,
    // and after stop so that it is not timed.
    measure.fieldAccess[i] = index_.takeAccessCount();
    measure.fieldTime[i] = clock_.elapsedMs(start, stop);
  }

  bool allFound = true;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (found[i] == nullptr) {
      allFound = false;
    } else if (kSeparatorStars[i] != 0) {
      finalFile_ << std::endl;
      writeStars(finalFile_, kSeparatorStars[i]);
      finalFile_ << std::endl;
    }
  }

  // A field without a node contributes the empty set, which empties the AND.
  const std::int64_t start = clock_.now();
  RuleBits match;
  if (allFound) {
    match = found[0]->ruleSet;
    for (std::size_t i = 1; i < kFieldCount; ++i) match &= found[i]->ruleSet;
  }
  const std::size_t rule = match.lowest();
  // A match is written before stop is read, so its output and flush count in intersectionTime; the
  // record of a packet without a match is written after it.
  if (rule != RuleBits::npos) {
    finalFile_ << std::endl
               << "finall"
               << "Packet " << number << ": "
               << "R" << rule << std::endl;
  }
  const std::int64_t stop = clock_.now();
  measure.intersectionTime = clock_.elapsedMs(start, stop);

  if (rule == RuleBits::npos) {
    finalFile_ << std::endl
               << "finall"
               << "Packet " << number << ": "
               << "not maching" << std::endl
               << std::endl;
    writeStars(finalFile_, kNoMatchStars);
    finalFile_ << std::endl << std::endl;
  }
  return measure;
}

}  // namespace skipclass
