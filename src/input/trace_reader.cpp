#include "input/trace_reader.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "rules/run_fault.h"
#include "input/token_text.h"

namespace skipclass {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
// The experiment's form: seven values a packet, the record's seven.
constexpr int kValuesPerPacket = 7;
// The line form: the fields' values (one column each, field.h), then a flags value and a rule
// label, or only a label; the record keeps a line's first seven values.
constexpr int kFieldValues = static_cast<int>(kIpv4FieldCount);
constexpr int kMostLineValues = kFieldValues + 2;
static_assert(kFieldValues + 1 <= kValuesPerPacket, "a record holds the fields and the flags");
constexpr int kHeldValues = std::max(kValuesPerPacket, kMostLineValues);
constexpr std::size_t kLongestToken = std::size_t{1} << 20;

// Byte classes of a trace: the white space of the readers separates values, digits
// make them, anything else spoils the token it is in.
enum ByteClass : std::uint8_t { kOther, kDigit, kSpace };

constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = kDigit;
  for (int c = 0; c < 256; ++c) {
    if (isTokenSpace(static_cast<char>(c))) table[static_cast<std::size_t>(c)] = kSpace;
  }
  return table;
}();

ByteClass classOf(char c) { return kByteClass[static_cast<unsigned char>(c)]; }
bool isSpace(char c) { return classOf(c) == kSpace; }

// Fast reading of a value of one to ten digits, eight bytes at a time. Each function reads
// eight bytes at `p` whatever the value's length; the caller keeps them readable.
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if !defined(__SSE2__)
// The number of leading digit bytes among the eight of v (8 when all are digits). Bytes are
// in memory order, the first in the low byte. A byte is a digit when neither b - '0' nor
// b + 0x46 (0x80 - ':') sets its high bit; carries and borrows only spread upward, past the
// first non-digit, so they never hide it.
int leadingDigits(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t nonDigit = ((v - '0' * kOnes) | (v + 0x46 * kOnes)) & (0x80 * kOnes);
  return nonDigit == 0 ? 8 : std::countr_zero(nonDigit) / 8;
}
#endif

// The number of leading digit bytes among the sixteen at p (16 when all are digits): one
// vector compare where SSE2 is there, else two eight-byte reads.
int leadingDigits16(const char* p) {
#if defined(__SSE2__)
  // b + (0x80 - '0') takes '0'..'9' to the ten least signed bytes, -128..-119, and every other
  // byte above them.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  const __m128i digits = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + 10)));
  return std::countr_one(static_cast<unsigned>(_mm_movemask_epi8(digits)));
#else
  const int first = leadingDigits(load8(p));
  return first + (first == 8 ? leadingDigits(load8(p + 8)) : 0);
#endif
}

// The value of the first n (1..8) digit bytes of v.
std::uint32_t digitsValue(std::uint64_t v, int n) {
  v <<= 8 * (8 - n);  // the digits to the top, zero bytes in front as leading zeros
  v &= 0x0F0F0F0F0F0F0F0FULL;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  return static_cast<std::uint32_t>(v * 10000 + (v >> 32));
}

// Where a parser puts each record as it is stored: `put` takes it, `reserve` makes room for
// about that many, and `room` says how many fit without growing.
//
// The records themselves, kept in trace order.
struct KeepRecords {
  std::vector<packetHeaderbystamp>& records;
  void reserve(std::size_t n) { records.reserve(n); }
  std::size_t room() const { return records.capacity(); }
  void* data() { return records.data(); }
  static constexpr std::size_t kBytes = sizeof(packetHeaderbystamp);
  void put(packetHeaderbystamp&& r) { records.push_back(std::move(r)); }
};

// Each record's packet keys, the record let go at once.
struct KeepKeys {
  std::vector<PacketKeys>& keys;
  TraceForm form;
  void reserve(std::size_t n) { keys.reserve(n); }
  std::size_t room() const { return keys.capacity(); }
  void* data() { return keys.data(); }
  static constexpr std::size_t kBytes = sizeof(PacketKeys);
  void put(packetHeaderbystamp&& r) { keys.push_back(packetKeys(r, form)); }
};

template <class Sink>
class TraceParser {
 public:
  TraceParser(Sink& sink, TraceData& trace, std::string_view fileName, TraceForm form,
              std::size_t maxPackets, const TraceLabels& labels)
      : sink_(sink),
        labels_(trace.labels),
        outOfField_(trace.outOfField),
        fileName_(fileName),
        lines_(form == TraceForm::Lines),
        maxPackets_(maxPackets),
        labelRule_(labels) {}

  // Parses the whole tokens in [p, end). The caller makes sure that no token is cut at `end`,
  // that *end is a whitespace byte, which ends the last token, and that the 16 bytes from
  // any position before end are readable.
  void parse(const char* p, const char* const end) {
    if (lines_) {
      parseAs<true>(p, end);
    } else {
      parseAs<false>(p, end);
    }
  }

  // The end of the file: a last line without its line end still counts.
  void finish() {
    if (lines_ && count_ > 0) endLine();
  }

  int pendingValues() const { return count_; }
  int columns() const { return columns_; }
  int labelBase() const { return labelBase_; }
  // The line that the next byte given to parse is on.
  std::uint64_t line() const { return line_; }

 private:
  // The loop of parse, made once for each form so that neither pays for the other's tests.
  template <bool kLines>
  void parseAs(const char* p, const char* const end) {
    while (p < end) {
      if (isSpace(*p)) {
        endOfByte<kLines>(*p);
        ++p;
        continue;
      }
      if (kLines && count_ == kMostLineValues) {
        fail("has more than " + std::to_string(kMostLineValues) + " values; " + lineValues());
      }
      values_[count_++] = readValue(p);
      const char after = *p++;  // the whitespace that ends the value
      if (!kLines && count_ == kValuesPerPacket) store();
      afterCr_ = false;  // a "\n" after the value ends a line of its own
      endOfByte<kLines>(after);
    }
  }

  // "\n", "\r\n" and a lone "\r" each end a line, as in the rule file. The "\n" of a
  // "\r\n" cut apart by a chunk boundary is known by afterCr_, which outlives the chunk.
  template <bool kLines>
  void endOfByte(char c) {
    const bool cr = c == '\r';
    const bool lineEnd = cr || (c == '\n' && !afterCr_);
    afterCr_ = cr;
    if (!lineEnd) return;
    if (kLines) endLine();
    ++line_;
  }

  void endLine() {
    if (count_ == columns_ && columns_ == kMostLineValues && labelBase_ == 0 &&
        values_[kMostLineValues - 1] < labelRule_.rules) {
      // The common line of a trace with flags and 0-based labels.
      labels_.push_back(values_[kMostLineValues - 1]);
      store();
      return;
    }
    if (count_ == 0) return;  // a blank line
    if (columns_ == 0) {
      if (count_ < kFieldValues) fail("has " + std::to_string(count_) + " values; " + lineValues());
      columns_ = count_;
      if (columns_ > kFieldValues) {
        labelBase_ = labelRule_.base.value_or(columns_ == kFieldValues + 1 ? 1 : 0);
        labels_.reserve(sink_.room());
      }
    } else if (count_ != columns_) {
      fail("has " + std::to_string(count_) + " values, the lines before it " +
           std::to_string(columns_) + "; every packet line has the same number");
    }
    if (columns_ > kFieldValues) {
      const std::uint32_t label = values_[static_cast<std::size_t>(columns_ - 1)];
      if (labelRule_.rules == 0) {
        fail("label " + std::to_string(label) + " names no rule: no rules were read");
      }
      if (label < static_cast<std::uint32_t>(labelBase_) ||
          label - static_cast<std::uint32_t>(labelBase_) >= labelRule_.rules) {
        const std::uint32_t first = static_cast<std::uint32_t>(labelBase_);
        fail("label " + std::to_string(label) + " names no rule: with the first rule numbered " +
             std::to_string(first) + ", the " + std::to_string(labelRule_.rules) + " rules are " +
             std::to_string(first) + " to " + std::to_string(first + labelRule_.rules - 1) +
             "; set --label-base " + std::to_string(1 - labelBase_) +
             " if the trace counts rules from " + std::to_string(1 - labelBase_));
      }
      labels_.push_back(label - static_cast<std::uint32_t>(labelBase_));
    }
    for (int k = count_; k < kValuesPerPacket; ++k) values_[static_cast<std::size_t>(k)] = 0;
    store();
  }

  [[gnu::always_inline]] void store() {
    if (lines_) noteOutOfField();
    if (stored_ == maxPackets_) tooManyPackets();
    sink_.put(
        {values_[0], values_[1], values_[2], values_[3], values_[4], values_[5], values_[6], {}});
    ++stored_;
    count_ = 0;
  }

  [[noreturn, gnu::noinline, gnu::cold]] void tooManyPackets() const {
    throw PacketLimitPassed(std::string(fileName_) + ": line " + std::to_string(line_) +
                                ": more packets than fit in the memory this process may use (" +
                                std::to_string(maxPackets_) + " packets)",
                            maxPackets_);
  }

  // The values of the line above what their field holds: counted, the first noted.
  void noteOutOfField() {
    std::uint32_t above = 0;
    for (std::size_t k = 0; k < kIpv4FieldCount; ++k) above |= values_[kFieldColumn[k]] & kAboveField[k];
    if (above == 0) return;
    for (Field f : fieldsOf(kIpv4FieldCount)) {
      const FieldSpec& spec = info(f);
      const std::uint32_t value = values_[spec.traceColumn];
      if (spec.keyBits >= 32 || value >> spec.keyBits == 0) continue;
      if (outOfField_.count++ == 0) {
        outOfField_.line = line_;
        outOfField_.field = std::string(spec.title);
        outOfField_.value = value;
        outOfField_.most = (std::uint32_t{1} << spec.keyBits) - 1;
      }
    }
  }

  // Per field, its column and the bits above what it holds.
  static constexpr std::array<std::size_t, kIpv4FieldCount> kFieldColumn = [] {
    std::array<std::size_t, kIpv4FieldCount> c{};
    for (std::size_t k = 0; k < kIpv4FieldCount; ++k) c[k] = kFieldTable[k].traceColumn;
    return c;
  }();
  static constexpr std::array<std::uint32_t, kIpv4FieldCount> kAboveField = [] {
    std::array<std::uint32_t, kIpv4FieldCount> m{};
    for (std::size_t k = 0; k < kIpv4FieldCount; ++k) {
      m[k] = kFieldTable[k].keyBits >= 32 ? 0U : ~((std::uint32_t{1} << kFieldTable[k].keyBits) - 1U);
    }
    return m;
  }();

  // How many values a packet line has, for the messages.
  static std::string lineValues() {
    return "a packet line has " + std::to_string(kFieldValues) + ", " +
           std::to_string(kFieldValues + 1) + " or " + std::to_string(kMostLineValues);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw RunFault(std::string(fileName_) + ": line " + std::to_string(line_) + ": " + what);
  }

  // The value of the token at p, which is not whitespace; p moves past it. A token that is
  // not a decimal number below 2^32 throws, naming the line and the token.
  // Inline in the parse loop: a call per value, with the slow path's frame, cost a fifth of
  // the reading.
  [[gnu::always_inline]] std::uint32_t readValue(const char*& p) const {
    if constexpr (std::endian::native == std::endian::little) {
      // Written without branches on the length, which varies from value to value.
      const int n = leadingDigits16(p);
      // Up to ten digits followed by whitespace: the first n - 8 digits (none, one or two)
      // times 10^8, plus the last ones.
      const int high = n > 8 ? n - 8 : 0;
      const std::uint64_t d0 = static_cast<unsigned char>(p[0]) - std::uint64_t{'0'};
      const std::uint64_t d1 = static_cast<unsigned char>(p[1]) - std::uint64_t{'0'};
      const std::uint64_t highValue = high == 2 ? d0 * 10 + d1 : (high == 1 ? d0 : 0);
      if (n >= 1 && n <= 10 && isSpace(p[n])) {
        const std::uint64_t value =
            highValue * 100000000ULL + digitsValue(load8(p + high), n - high);
        if (value <= 0xFFFFFFFFULL) {
          p += n;
          return static_cast<std::uint32_t>(value);
        }
      }
    }
    return readValueSlowly(p);
  }

  // Digit by digit: any length, leading zeros, and the message for a bad token.
  [[gnu::noinline, gnu::cold]] std::uint32_t readValueSlowly(const char*& p) const {
    const char* const token = p;
    std::uint64_t value = 0;
    bool tooLarge = false;  // sticky: value may wrap once it is far too large
    for (; classOf(*p) == kDigit; ++p) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      tooLarge |= value > 0xFFFFFFFFULL;
    }
    if (tooLarge || !isSpace(*p)) {
      while (!isSpace(*p)) ++p;
      const std::string_view bad(token, static_cast<std::size_t>(p - token));
      // An IPv6 address: a trace of the other family than the rules'.
      const bool six = bad.find(':') != std::string_view::npos;
      throw RunFault(std::string(fileName_) + ": line " + std::to_string(line_) +
                     ": bad value \"" + printableToken(bad) + "\": " +
                     (six ? "an IPv6 address in the trace of an IPv4 rule set"
                          : "not an unsigned decimal number below 4294967296"));
    }
    return static_cast<std::uint32_t>(value);
  }

  Sink& sink_;
  std::size_t stored_ = 0;
  std::vector<std::uint32_t>& labels_;
  OutOfFieldValues& outOfField_;
  std::string_view fileName_;
  const bool lines_;
  const std::size_t maxPackets_;
  const TraceLabels labelRule_;
  int labelBase_ = 0;
  std::array<std::uint32_t, kHeldValues> values_{};
  int count_ = 0;
  int columns_ = 0;
  std::uint64_t line_ = 1;
  bool afterCr_ = false;  // the last byte parsed was a "\r"
};

// The most packets a file of `bytes` bytes can hold: a value takes at least one digit and
// one separator, the last one perhaps none.
std::uintmax_t mostPackets(std::uintmax_t bytes) { return (bytes / 2 + 1) / kValuesPerPacket; }

// A million packets fill 56 MB, which the kernel otherwise hands out one 4 KiB page fault at
// a time: asking for large pages on the reserved room cuts the faults a hundredfold. Only
// advice: it changes no byte, and the room that stays unfilled is still never resident.
void adviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

PacketKeys packetKeys(const packetHeaderbystamp& p, TraceForm form) {
  const std::array<std::uint32_t, kValuesPerPacket> values = {
      p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol, p.extra1, p.extra2};
  PacketKeys keys{};
  if (form == TraceForm::Tokens) {
    // The experiment's five, whatever the field table holds beyond them.
    std::copy_n(values.begin(), kExperimentFields.size(), keys.begin());
    return keys;
  }
  for (Field f : fieldsOf(kIpv4FieldCount)) keys[fieldPos(f)] = values[info(f).traceColumn];
  return keys;
}

namespace {

template <class Sink>
TraceData readInto(Sink sink, std::istream& traceFile, std::string_view fileName, TraceForm form,
                   std::optional<std::uintmax_t> sizeHint, std::size_t maxPackets,
                   const TraceLabels& labels) {
  TraceData trace;
  if (sizeHint) {
    // Room for the most packets the file can hold, so the list never grows by copying. Only
    // the packets actually stored are ever touched, so memory that the trace does not fill
    // stays address space and is never resident. Without the room the list simply grows.
    try {
      sink.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(
          {mostPackets(*sizeHint), std::vector<packetHeaderbystamp>().max_size(), maxPackets})));
    } catch (const std::exception&) {
    }
    adviseLargePages(sink.data(), sink.room() * Sink::kBytes);
  }
  TraceParser<Sink> parser(sink, trace, fileName, form, maxPackets, labels);
  // Past the room for a chunk: the whitespace byte that the parser needs after the last token,
  // and the bytes its eight-byte reads may touch beyond it.
  constexpr std::size_t kTail = 1 + 16;
  std::vector<char> buffer(kChunkBytes + kTail);
  std::size_t carried = 0;  // bytes of a token cut at the end of the previous chunk
  bool first = true;
  for (;;) {
    if (carried == buffer.size() - kTail) {
      // One token fills the whole buffer: room for more of it, up to one byte past the
      // longest token taken, so that a longer one shows itself by filling that too.
      const std::size_t room = buffer.size() - kTail;
      if (room > kLongestToken) {
        throw RunFault(std::string(fileName) + ": line " + std::to_string(parser.line()) +
                         ": a token of more than " + std::to_string(kLongestToken) +
                         " bytes; this is not a trace file");
      }
      buffer.resize(std::min(room * 2, kLongestToken + 1) + kTail);
    }
    const std::size_t room = buffer.size() - kTail;
    traceFile.read(buffer.data() + carried, static_cast<std::streamsize>(room - carried));
    const auto got = static_cast<std::size_t>(traceFile.gcount());
    if (traceFile.bad()) throw RunFault(std::string(fileName) + ": read error");
    const bool last = got == 0;  // a read of at least one byte that gives none: the end
    const std::size_t filled = carried + got;
    if (first) {
      first = false;
      const std::string mark = byteOrderMark(std::string_view(buffer.data(), filled));
      if (!mark.empty()) throw RunFault(byteOrderMarkRefusal(fileName, mark));
    }
    std::size_t whole = filled;  // parse up to the last whitespace unless at end of file
    if (!last) {
      while (whole > 0 && !isSpace(buffer[whole - 1])) --whole;
    }
    const char cut = buffer[whole];
    buffer[whole] = ' ';
    parser.parse(buffer.data(), buffer.data() + whole);
    buffer[whole] = cut;
    carried = filled - whole;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
              buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
    if (last) break;
  }
  parser.finish();
  trace.columns = form == TraceForm::Lines ? parser.columns() : kValuesPerPacket;
  if (form == TraceForm::Lines && trace.columns > kFieldValues) trace.labelBase = parser.labelBase();
  if (form == TraceForm::Tokens) trace.droppedValues = parser.pendingValues();
  return trace;
}

}  // namespace

TraceData readTraceFile(std::istream& traceFile, std::string_view fileName, TraceForm form,
                        std::optional<std::uintmax_t> sizeHint, std::size_t maxPackets,
                        const TraceLabels& labels) {
  std::vector<packetHeaderbystamp> records;
  TraceData trace = readInto(KeepRecords{records}, traceFile, fileName, form, sizeHint, maxPackets,
                             labels);
  trace.packets = std::move(records);
  return trace;
}

TraceData readTraceFileKeys(std::istream& traceFile, std::string_view fileName, TraceForm form,
                            std::vector<PacketKeys>& keys, std::optional<std::uintmax_t> sizeHint,
                            std::size_t maxPackets, const TraceLabels& labels) {
  return readInto(KeepKeys{keys, form}, traceFile, fileName, form, sizeHint, maxPackets, labels);
}

}  // namespace skipclass
