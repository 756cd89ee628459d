#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/. Run from the repository root after a build
# that has skipclass-gen: fuzz/make_corpus.sh build/<dir>/skipclass-gen
# The files are committed; rerun only to change them.
set -euo pipefail
gen=${1:?usage: fuzz/make_corpus.sh path/to/skipclass-gen}
R=fuzz/corpus/fuzz_rule_reader
T=fuzz/corpus/fuzz_trace_reader
W=fuzz/corpus/fuzz_whole_run
rm -rf "$R" "$T" "$W"
mkdir -p "$R" "$T" "$W"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- rule files --------------------------------------------------------------------
good='@10.1.0.0/16	192.168.1.0/24	0 : 65535	80 : 80	0x06/0xFF	0x0000/0x0000'
any='@0.0.0.0/0	0.0.0.0/0	0 : 65535	0 : 65535	0x00/0x00	0x0000/0x0000'
host='@10.1.2.3/32	192.168.1.1/32	1024 : 1024	53 : 53	0x11/0xFF	0x0000/0x0000'
rule() { printf '@10.1.0.0/16\t192.168.1.0/24\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t0x0000/0x0000\n' "$@"; }
addr() { printf '%s\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n' "$1"; }

printf '%s\n%s\n%s\n' "$good" "$host" "$any" >"$R/normal"
printf '%s\r\n%s\r\n%s\r\n' "$good" "$host" "$any" >"$R/crlf"
printf '%s\n%s' "$good" "$host" >"$R/no_final_line_end"
printf '\n\n%s %s\n\n\t\n%s\n' "$good" "$host" "$any" >"$R/blank_lines_two_on_a_line"
printf '%s\r%s\r' "$good" "$host" >"$R/lone_cr"
printf '@10.1.0.0/16 192.168.1.0/24\n0\n:\n65535\n80 : 80\n0x2F/0xfF x\n' >"$R/rule_over_lines"
printf '@10.1.0.0/16\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\n' >"$R/last_without_tenth"
: >"$R/empty"
printf ' \t\r\n\n' >"$R/only_blanks"
printf '%s\n' "$good" >"$tmp/one"
{ printf '%s\n' "$good"; addr '@10.1.0.300/16'; } >"$R/bad_octet"
{ printf '%s\n' "$good"; addr '@10.1.0.0/33'; } >"$R/length_33"
addr '@10.1.0.0' >"$R/missing_slash"
addr '10.1@.0.0/16' >"$R/at_inside"
addr '@@10.1.0.0/16' >"$R/at_twice"
addr '@10.1.0.0.0/16' >"$R/five_octets"
addr '@10.1.0/16' >"$R/three_octets"
addr '@10.1.0.0/16x' >"$R/after_length"
addr '@010.001.000.000/016' >"$R/too_long_token"
addr '@10.1.0.0/' >"$R/length_missing"
rule 'abc' ':' '65535' '80' ':' '80' '0x06/0xFF' >"$R/port_abc"
rule '0' ':' '4294967296' '80' ':' '80' '0x06/0xFF' >"$R/port_overflow"
rule '0' ':' '2147483647' '-2147483648' ':' '+80x' '0x06/0xFF' >"$R/port_limits"
rule '0' ':' '65535' '80' ':' '80' '0x6' >"$R/short_protocol"
rule '0' ':' '65535' '80' ':' '80' '0xg6/0xFF' >"$R/protocol_not_hex"
printf '%s\n@10.1.0.0/16\t192.168.1.0/24\t0 : 65535\t80 :' "$good" >"$R/ends_mid_rule"
printf '%s\n\x00\xff\x01/\x80\n' "$good" >"$R/binary_bytes"
"$gen" --rules 485 --packets 0 --seed 7 --rules-out "$R/rules_485" --trace-out "$tmp/t" >/dev/null
{ cat "$R/rules_485"; printf '%s\n' "$any"; } >"$R/rules_486"

# --- traces ------------------------------------------------------------------------
printf '167837697\t3232235777\t1024\t80\t6\t0\t0\n167837698 3232235778 53 53 17 0 1\n' >"$T/normal"
printf '167837697 3232235777 1024 80 6 0 0\r\n1 2 3 4 5 6 7\r\n' >"$T/crlf"
printf '167837697 3232235777 1024 80 6 0 0\n1 2 3 4 5 6 7' >"$T/no_final_line_end"
printf '1 2 3\n4 5\n6 7 8 9 10 11 12 13 14\n' >"$T/any_layout"
printf '1 2 3 4 5 6 7\n8 9 10\n' >"$T/incomplete_packet"
printf '4294967295 4294967295 4294967295 4294967295 4294967295 0 0\n' >"$T/largest_values"
printf '1 2 3 4 5 6 7\n1 2 3a 4 5 6 7\n' >"$T/letters"
printf '1 2 3 4 5 6 7\n1 2 -3 4 5 6 7\n' >"$T/minus_sign"
printf '1 2 +3 4 5 6 7\n' >"$T/plus_sign"
printf '1 2 4294967296 4 5 6 7\n' >"$T/too_large"
printf '1 2 000000000000000000000000000000000000000000001 4 5 6 7\n' >"$T/long_zeros"
printf '1 2 3 4 5 6 7\n\x00\n' >"$T/nul_byte"
: >"$T/empty"
printf '\n\r\n\t \n' >"$T/only_blanks"

# --- whole runs: the rule file, a NUL byte, the trace --------------------------------
whole() { { cat "$1"; printf '\0'; cat "$2"; } >"$W/$3"; }
printf '%s\n%s\n%s\n' "$good" "$host" "$any" >"$tmp/rules"
# Packets on the rules' end points: every field a key, with hits and misses.
printf '167837696 3232235776 0 80 6 0 0\n167837699 3232235777 0 80 6 0 0\n167838211 3232235777 1024 53 17 0 0\n0 0 0 0 0 0 0\n4294967295 4294967295 65535 65535 0 0 0\n1 2 3 4 5 6 7\n' >"$tmp/trace"
whole "$tmp/rules" "$tmp/trace" small_run
printf '%s\r\n%s' "$good" "$host" >"$tmp/crlf_rules"
printf '167837696 3232235776 0 80 6 0 0\r\n167837696 3232235776 0 80 6 0 0' >"$tmp/crlf_trace"
whole "$tmp/crlf_rules" "$tmp/crlf_trace" crlf_no_final_line_end
"$gen" --rules 20 --packets 30 --seed 3 --rules-out "$tmp/g20" --trace-out "$tmp/g20t" >/dev/null
whole "$tmp/g20" "$tmp/g20t" generated_20_rules
"$gen" --rules 485 --packets 8 --seed 5 --rules-out "$tmp/g485" --trace-out "$tmp/g485t" >/dev/null
whole "$tmp/g485" "$tmp/g485t" rules_485
{ cat "$tmp/g485"; printf '%s\n' "$any"; } >"$tmp/g486"
whole "$tmp/g486" "$tmp/g485t" rules_486
cp "$tmp/rules" "$W/missing_trace"
: >"$tmp/none"
whole "$tmp/rules" "$tmp/none" no_packets
whole "$tmp/none" "$tmp/trace" no_rules
printf '1 2 3 4 5 6 7\n8 9\n' >"$tmp/incomplete"
whole "$tmp/rules" "$tmp/incomplete" incomplete_packet
printf '1 2 3 4 5 6 7\nx\n' >"$tmp/badtrace"
whole "$tmp/rules" "$tmp/badtrace" bad_trace_token
whole "$R/bad_octet" "$tmp/trace" refused_rules
printf '%s\n%s\n' "$any" "$(rule '70000' ':' '5' '-1' ':' '2' '0xFF/0x00')" >"$tmp/odd"
printf '0 0 70000 4294967295 0 0 0\n167837696 3232235776 70000 4294967295 255 0 0\n' >"$tmp/oddt"
whole "$tmp/odd" "$tmp/oddt" reversed_and_negative_ports
