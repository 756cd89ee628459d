// An IPv6 address as four 32-bit words, the most significant first (the form in which the
// index searches it, one list a word), and its text in the recommended short form. The
// readers (input) parse addresses into this form; the reports (report) write it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace skipclass {

using Address6 = std::array<std::uint32_t, 4>;

// An address in the recommended text form: lower-case groups without leading zeros, the
// first longest run of two or more zero groups written "::" ("2001:db8::1").
std::string address6Text(const Address6& address);

}  // namespace skipclass
