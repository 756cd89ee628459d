/*
 * Keeps every rule set as an equal run of words() words in one array, so a set's number alone
 * gives its address. Set 0 is the empty set: the constructor zeroes it, change() refuses it and
 * the AND over field pairs takes its number as "nothing found". Sets enter by add() or addCommon()
 * and are edited in place by change(). The wide sets also lie interleaved in wideChunks_, so a
 * write to one must reach both copies. Growing the array can move it, which ends the life of
 * pointers from setWords().
 */
#include "index/dense_sets.h"

#include <algorithm>

namespace skipclass {

DenseSets::DenseSets(std::size_t positions) : RuleSets(SetForm::Dense, positions) {
  dense_.assign(words(), 0);
}

void DenseSets::reserve(std::size_t sets) { dense_.reserve(sets * words()); }

void DenseSets::seal() {
  if (!keepsRoom()) dense_.shrink_to_fit();
}

std::uint32_t DenseSets::add(std::span<const std::uint64_t> words) { return add(words, 0, {}); }

// The whole set is copied whatever it shares with `like`, so the list of changed words goes
// unread.
std::uint32_t DenseSets::add(std::span<const std::uint64_t> words, std::uint32_t like,
                             std::span<const std::uint32_t>) {
  checkAdd(words, like, false);
  const auto s = static_cast<std::uint32_t>(count_);
  dense_.insert(dense_.end(), words.begin(), words.end());
  ++count_;
  return s;
}

RuleBits DenseSets::bits(std::uint32_t s) const {
  if (s >= count_) throw std::out_of_range("rule set number out of range");
  RuleBits out(positions());
  out.assign(std::span(setWords(s), words()));
  return out;
}

bool DenseSets::test(std::uint32_t s, std::size_t j) const {
  if (s >= count_ || j >= positions()) throw std::out_of_range("rule position out of range");
  return (setWords(s)[j / 64] >> (j % 64)) & 1U;
}

std::size_t DenseSets::common(std::span<const std::uint32_t> ids, AndReads* reads) const {
  // Counting is a template argument, so the uncounted search carries no counter code; the 0 says
  // that the number of sets comes from ids.size().
  if (reads != nullptr) return firstCommonOf<true, 0>(ids.data(), ids.size(), *reads);
  AndReads none;
  return firstCommonOf<false, 0>(ids.data(), ids.size(), none);
}

std::size_t DenseSets::commonWide(std::span<const std::uint32_t> pairs, AndReads* reads) const {
  const std::size_t fields = pairs.size() / 2;
  std::array<std::uint32_t, kFieldCount> wide;
  for (std::size_t f = 0; f < fields; ++f) wide[f] = this->wide(f);
  if (reads != nullptr) return wideCommonOf<true, 0>(pairs.data(), wide.data(), fields, *reads);
  AndReads none;
  return wideCommonOf<false, 0>(pairs.data(), wide.data(), fields, none);
}

std::size_t DenseSets::bytes() const {
  return (dense_.capacity() + wideChunks_.capacity()) * sizeof(std::uint64_t) + freeSetBytes();
}

void DenseSets::appendSet() {
  roomFor(dense_, (count_ + 1) * words());
  dense_.resize((count_ + 1) * words(), 0);
}

void DenseSets::copySet(std::uint32_t from, std::uint32_t to) {
  std::copy_n(dense_.data() + std::size_t{from} * words(), words(),
              dense_.data() + std::size_t{to} * words());
}

void DenseSets::dropSetsFrom(std::size_t count) {
  // The room stays; a set past the end starts all zero again when it is taken.
  dense_.resize(count * words());
}

std::uint32_t DenseSets::addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) {
  if (a >= count_ || b >= count_) throw std::out_of_range("rule set number out of range");
  const std::uint32_t s = newSetNumber();
  // These pointers are taken after newSetNumber(), because growth of the array there would leave
  // earlier ones dangling.
  std::uint64_t* mine = dense_.data() + std::size_t{s} * words();
  const std::uint64_t* x = setWords(a);
  const std::uint64_t* y = setWords(b);
  // Each word is overwritten, so nothing that the set number held before shows through.
  for (std::size_t w = 0; w < words(); ++w) mine[w] = x[w] & y[w];
  written += words();
  return s;
}

std::uint32_t DenseSets::change(std::uint32_t s, std::size_t j, bool on) {
  if (s == 0 || s >= count_ || j >= positions())
    throw std::out_of_range("rule set change out of range");
  const std::uint64_t bit = std::uint64_t{1} << (j % 64);
  std::uint64_t& word = dense_[std::size_t{s} * words() + j / 64];
  // A bit already as wanted counts as no write, and the XOR below is right only because the bit is
  // known to differ.
  if (((word & bit) != 0) == on) return 0;
  word ^= bit;
  if (keepsWide()) {
    // One set may be the wide set of several fields, so the loop goes on after a match.
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (wide(f) != s) continue;
      const std::size_t w = j / 64;
      // Word 10 of field 2 goes to (10 / 8 * 5 + 2) * 8 + 10 % 8 = 58.
      wideChunks_[(w / kChunkWords * kFieldCount + f) * kChunkWords + w % kChunkWords] = word;
    }
  }
  return 1;
}

void DenseSets::wideSetsChanged() {
  // Rounded up: 9 words take 2 chunks, and the unused rest of the last chunk stays zero.
  const std::size_t chunks = (words() + kChunkWords - 1) / kChunkWords;
  wideChunks_.assign(chunks * kFieldCount * kChunkWords, 0);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const std::uint64_t* from = setWords(wide(f));
    for (std::size_t w = 0; w < words(); ++w) {
      wideChunks_[(w / kChunkWords * kFieldCount + f) * kChunkWords + w % kChunkWords] = from[w];
    }
  }
}

// A number listed twice adds to the count once, since its second change() finds the bit already
// set as wanted.
std::uint64_t DenseSets::changeAll(std::span<const std::uint32_t> ids, std::size_t j, bool on) {
  std::uint64_t written = 0;
  for (const std::uint32_t s : ids) written += change(s, j, on);
  return written;
}

bool DenseSets::checkInvariants() const {
  std::vector<std::uint8_t> freeSet(count_, 0);
  if (!markFreeSets(freeSet)) return false;
  const std::size_t tail = positions() % 64;
  for (std::size_t s = 0; s < count_; ++s) {
    // With 70 positions the last word uses 6 bits, so shifting it by 6 must leave zero; a stray
    // bit there could make a search return a position that no rule has.
    if (tail != 0 && words() > 0 &&
        (setWords(static_cast<std::uint32_t>(s))[words() - 1] >> tail) != 0)
      return false;
  }
  return std::all_of(setWords(0), setWords(0) + words(), [](std::uint64_t w) { return w == 0; });
}

}  // namespace skipclass
