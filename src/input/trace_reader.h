// The trace reader: the whole trace file into packet records, before classification.
//
// The trace is a text of unsigned decimal numbers separated by any whitespace (blanks,
// tabs, line ends, CRLF included); line ends carry no meaning. Values are taken seven to
// a packet in the order srcIp, dstIp, srcPort, dstPort, protocol, extra1, extra2, and a
// packet is stored as soon as its seventh value is read.
//
// Bad input:
//   - a token that is not a plain unsigned decimal number below 2^32 (a letter, a sign,
//     4294967296 or more) throws RunFault naming the file, the line and the token;
//   - a trailing incomplete packet (1 to 6 values) is dropped, and how many values were
//     dropped is returned (the writer warns of it); the records before it stand.
//
// `sizeHint`, the size of the file in bytes when known, only sizes the record list up front
// so that it never has to grow by copying; it changes nothing that is read.
//
// The line form (research runs): one packet a line of F, F + 1 or F + 2 values for the F
// fields of the field table (5, 6 or 7: srcIp, dstIp, srcPort, dstPort, protocol, each in
// its row's column, then a flags value and a rule label for F + 2 columns, a rule label for
// F + 1), the same number on every line; a record keeps a line's first seven values, missing
// ones stored as 0; blank lines are skipped; a line with another number of values throws
// RunFault naming its line.
// In both forms "\n", "\r\n" and a lone "\r" each end a line (line numbers count from 1),
// a token of any length up to 1 MiB (1,048,576 bytes) is read, and a longer one throws
// RunFault naming its line: no trace holds one. A file that starts with a byte order mark
// is refused by a message that says so.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>
#include <vector>

#include "input/packet.h"
#include "rules/reader_notes.h"
#include "rules/rule.h"
#include "rules/run_fault.h"

namespace skipclass {

enum class TraceForm { Tokens, Lines };

// How the line form's last column names a rule: the number of the first rule (nullopt: 1
// for 6 columns, 0 for 7) and how many rules there are. A label that names no rule throws
// RunFault naming its line.
struct TraceLabels {
  std::optional<int> base;
  std::size_t rules = 0;
};

struct TraceData {
  std::vector<packetHeaderbystamp> packets;
  int columns = 7;                    // values per packet line (7 in the token form)
  std::vector<std::uint32_t> labels;  // per packet, the labelled rule from 0; empty for none
  std::optional<int> labelBase;       // the number of the first rule in effect; none without labels
  int droppedValues = 0;              // the token form: values of an incomplete last packet
  OutOfFieldValues outOfField;        // the line form: values above what their field holds
};

// More packets than the reader was allowed: a RunFault of its own type, so that the run can
// word it as the memory check it stands for.
class PacketLimitPassed : public RunFault {
 public:
  PacketLimitPassed(const std::string& message, std::size_t limit)
      : RunFault(message), limit_(limit) {}
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
};

// Reads a trace of either form. More than `maxPackets` packets throw PacketLimitPassed.
TraceData readTraceFile(std::istream& traceFile, std::string_view fileName,
                        TraceForm form, std::optional<std::uintmax_t> sizeHint = std::nullopt,
                        std::size_t maxPackets = static_cast<std::size_t>(-1),
                        const TraceLabels& labels = {});

// The same reading, each record turned into its packet keys (packetKeys) as it is stored and
// appended to `keys`, the record let go at once: a run holds only the keys it classifies by,
// never the records beside them. The result's `packets` stay empty.
TraceData readTraceFileKeys(std::istream& traceFile, std::string_view fileName, TraceForm form,
                            std::vector<PacketKeys>& keys,
                            std::optional<std::uintmax_t> sizeHint = std::nullopt,
                            std::size_t maxPackets = static_cast<std::size_t>(-1),
                            const TraceLabels& labels = {});

// A record's packet keys, in field order: in the experiment's form (Tokens) its first five
// values; in the line form each field's value from its row's trace column.
PacketKeys packetKeys(const packetHeaderbystamp& packet, TraceForm form);

}  // namespace skipclass
