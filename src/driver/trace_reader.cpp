/*
 * Turns a text of numbers into packet records, reading it in chunks so that the text is never held
 * whole. readTrace() hands the parser only whole tokens and carries a cut one to the front of the
 * buffer for the next read. The parser keeps its line number and its half-filled packet between
 * calls, so a packet may span chunks as well as lines.
 */
#include "driver/trace_reader.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rules/input_error.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
constexpr int kValuesPerPacket = 7;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The token as it can be shown in a message: at most 40 characters, other bytes than
// printable ASCII as \xHH.
std::string printable(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string out;
  for (char c : token.substr(0, kShown)) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      // Room for a backslash, x, two digits and the terminating null; the unsigned conversion
      // above keeps bytes from 0x80 up to two digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  if (token.size() > kShown) out += "...";
  return out;
}

class TraceParser {
 public:
  TraceParser(std::vector<packetHeaderbystamp>& packets, std::string_view fileName)
      : packets_(packets), fileName_(fileName) {}

  // Parses whole tokens in [p, end); the caller makes sure no token is cut at `end`.
  void parse(const char* p, const char* end) {
    while (p < end) {
      if (isSpace(*p)) {
        if (*p == '\n') ++line_;
        ++p;
        continue;
      }
      const char* token = p;
      std::uint64_t value = 0;
      bool ok = true;
      for (; p < end && !isSpace(*p); ++p) {
        // A character below '0' gives a negative difference, which wraps to a large unsigned
        // number, so one comparison refuses both sides of the digits.
        auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
        if (digit > 9) {
          ok = false;
        } else if (ok) {
          value = value * 10 + digit;
          // Checked at each digit, so the 64-bit value cannot overflow however long the token:
          // 429496729 followed by 6 gives 4294967296 and is refused. The loop still runs to the
          // token's end, so the message can quote it from its start.
          if (value > 0xFFFFFFFFULL) ok = false;
        }
      }
      if (!ok) {
        throw InputError(std::string(fileName_) + ": line " + std::to_string(line_) +
                         ": bad value \"" + printable(std::string_view(token, p - token)) +
                         "\": not an unsigned decimal number below 4294967296\n");
      }
      values_[count_++] = static_cast<std::uint32_t>(value);
      if (count_ == kValuesPerPacket) {
        packets_.push_back({values_[0], values_[1], values_[2], values_[3], values_[4],
                            values_[5], values_[6], {}});
        count_ = 0;
      }
    }
  }

  // Values read since the last full packet, 0 to 6: after 15 values, two packets are stored and 1
  // is pending.
  int pendingValues() const { return count_; }

 private:
  std::vector<packetHeaderbystamp>& packets_;
  std::string_view fileName_;
  std::array<std::uint32_t, kValuesPerPacket> values_{};
  int count_ = 0;
  std::uint64_t line_ = 1;
};

}  // namespace

std::vector<packetHeaderbystamp> readTrace(std::istream& traceFile, std::ostream& errors,
                                           std::string_view fileName,
                                           std::optional<std::uintmax_t> /*sizeHint*/) {
  std::vector<packetHeaderbystamp> packets;
  TraceParser parser(packets, fileName);
  std::vector<char> buffer(kChunkBytes);
  std::size_t carried = 0;  // bytes of a token cut at the end of the previous chunk
  for (;;) {
    // One token fills the whole buffer. Without more room the next read would ask for 0 bytes, and
    // its count of 0 would pass for the end of the file.
    if (carried == buffer.size()) buffer.resize(buffer.size() * 2);
    traceFile.read(buffer.data() + carried, static_cast<std::streamsize>(buffer.size() - carried));
    const auto got = static_cast<std::size_t>(traceFile.gcount());
    if (traceFile.bad()) throw InputError(std::string(fileName) + ": read error\n");
    const bool last = got == 0;
    const std::size_t filled = carried + got;
    // At the end of the file the carried bytes are a complete token, so a last number without a
    // line end is still parsed.
    std::size_t whole = filled;  // parse up to the last whitespace unless at end of file
    if (!last) {
      while (whole > 0 && !isSpace(buffer[whole - 1])) --whole;
    }
    parser.parse(buffer.data(), buffer.data() + whole);
    carried = filled - whole;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
              buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
    if (last) break;
  }
  if (int dropped = parser.pendingValues(); dropped > 0) {
    errors << fileName << ": warning: the last packet is incomplete; " << dropped
           << (dropped == 1 ? " value was" : " values were") << " dropped\n";
  }
  return packets;
}
