/*
 * Two stream buffers sit in front of the borrowed streams and read their owner's flags. The
 * console's appends to held_ until finished_ is set, and the error stream's calls clear() before
 * it forwards bytes. Neither sets up a put area, so single characters arrive through overflow,
 * which hands them to xsputn. finish() ends the holding for good.
 */
#include "report/progress_line.h"

namespace skipclass {

ProgressLine::ProgressLine(std::ostream& console, std::ostream& errors, bool on)
    : console_(console), errors_(errors), on_(on) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::show(const std::string& step) {
  if (!on_ || finished_) return;
  writer_.progress(errors_, step);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  // Once reset, later pieces of the same message find nothing to clear, so the line is erased once
  // and their text stays.
  shown_ = false;
  writer_.progress(errors_, "");
}

void ProgressLine::finish() {
  if (!on_ || finished_) return;
  clear();
  // Set before the write, so that a second call, such as the destructor's after an explicit one,
  // returns early.
  finished_ = true;
  console_.write(held_.data(), static_cast<std::streamsize>(held_.size()));
  held_.clear();
  held_.shrink_to_fit();
}

ProgressLine::HoldingBuffer::int_type ProgressLine::HoldingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ProgressLine::HoldingBuffer::xsputn(const char* s, std::streamsize n) {
  if (!line_.finished_) {
    line_.held_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  line_.console_.write(s, n);
  return line_.console_ ? n : 0;
}

int ProgressLine::HoldingBuffer::sync() {
  // Held bytes stay held: a flush of the console must not put them beside a shown step.
  if (!line_.finished_) return 0;
  return line_.console_.flush() ? 0 : -1;
}

ProgressLine::ClearingBuffer::int_type ProgressLine::ClearingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ProgressLine::ClearingBuffer::xsputn(const char* s, std::streamsize n) {
  if (n > 0) line_.clear();
  line_.errors_.write(s, n);
  return line_.errors_ ? n : 0;
}

int ProgressLine::ClearingBuffer::sync() { return line_.errors_.flush() ? 0 : -1; }

}  // namespace skipclass
