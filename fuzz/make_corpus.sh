#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/. Run from the repository root after a build
# that has skipclass-gen: fuzz/make_corpus.sh build/<dir>/skipclass-gen
# The files are committed; rerun only to change them.
set -euo pipefail
gen=${1:?usage: fuzz/make_corpus.sh path/to/skipclass-gen}
R=fuzz/corpus/fuzz_rule_reader
T=fuzz/corpus/fuzz_trace_reader
L=fuzz/corpus/fuzz_trace_lines
W=fuzz/corpus/fuzz_whole_run
O=fuzz/corpus/fuzz_options
rm -rf "$R" "$T" "$L" "$W" "$O"
mkdir -p "$R" "$T" "$L" "$W" "$O"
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
# ClassBench lines: nine tokens (no flags) beside ten, and faults of the line form only.
nine='@10.1.2.3/32	192.168.1.1/32	1024 : 1024	53 : 53	0x11/0xFF'
printf '%s\n%s\n\n%s\n' "$good" "$nine" "$any" >"$R/lines_nine_and_ten"
printf '%s\n%s\n' "$nine" '@1.2.3.4/32 5.6.7.8/32 0 : 70000 1 : 2 0x06/0xFF' >"$R/lines_port_above_65535"
printf '%s\n' '@1.2.3.4/32 5.6.7.8/32 9 : 8 1 : 2 0x06/0xFF' >"$R/lines_reversed_ports"
printf '%s\n' '@1.2.3.4/32 5.6.7.8/32 0 - 9 1 : 2 0x06/0xFF' >"$R/lines_no_colon"
printf '%s\n' '1.2.3.4/32 5.6.7.8/32 0 : 9 1 : 2 0x06/0xFF' >"$R/lines_no_at"
printf '%s\n' '@1.2.3.4/32 5.6.7.8/32 0 : 9 1 : 2 0x06/0xF0' >"$R/lines_mask_f0"
printf '%s\n' '@1.2.3.4/32 5.6.7.8/32 0 : 9 1 : 2 0x06/0x0F' >"$R/lines_mask_holes"
printf '%s\n%s x y\n' "$nine" "$good" >"$R/lines_twelve_tokens"
{ printf '%s\n' "$nine"; printf '%1100s\n' ' '; } >"$R/lines_longer_than_1024"
printf '%s\n' '@1.2.3.4/32 @5.6.7.8/32 0 : 9 1 : 2 0x06/0xFF' >"$R/lines_at_on_destination"
printf '%s\n%s\n' '@10.1.2.3/16 5.6.7.9/31 0 : 9 1 : 2 0x06/0xFF' "$nine" >"$R/lines_host_bits"
# Byte order marks, which editors put in front of Unicode text.
printf '\xef\xbb\xbf%s\n' "$good" >"$R/utf8_byte_order_mark"
printf '\xef\xbb\xbf\n%s\n' "$nine" >"$R/utf8_byte_order_mark_own_line"
printf '\xff\xfe@\x001\x00.\x00' >"$R/utf16_byte_order_mark"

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
printf '1 2 3 4 5 6 7\r1 2 x 4 5 6 7\r' >"$T/lone_cr"
printf '\xef\xbb\xbf1 2 3 4 5 6 7\n' >"$T/utf8_byte_order_mark"
# Tokens longer than the reader's 64 KiB chunk, which make it grow its buffer; these seeds
# also lift the fuzzer's input length above a chunk.
zeros() { head -c "$1" /dev/zero | tr '\0' 0; }
ten() { for _ in 1 2 3 4 5 6 7 8 9 10; do printf '%s\n' "$1"; done; }
{ zeros 65536; printf ' 1 2 3 4 5 6\n'; } >"$T/token_fills_a_chunk"
{ printf '1 2 3 4 '; zeros 65600; printf '5 6 7\n'; ten '1 2 3 4 5 6 7'; } >"$T/token_across_a_chunk"
{ printf '1 2 3 4 5 6 7\r\n'; zeros 131073; printf 'x\r\n'; } >"$T/bad_token_past_two_chunks"

# --- trace lines: a byte of label base and rule count, a byte of packet room, the trace
# (base: 0 none given, 1 base 0, 2 base 1; rules: the byte >> 2; room: below 0x80 none)
lines() { { printf -- "$1"; cat; } >"$L/$2"; }
printf '167837697 3232235777 1024 80 6 0 2\n1 2 3 4 5 6 0\n' | lines '\x0c\x00' seven_columns
printf '167837697 3232235777 1024 80 6 3\r\n1 2 3 4 5 1\r\n' | lines '\x0c\x00' six_columns_crlf
printf '1 2 3 4 5\n\n6 7 8 9 10' | lines '\x00\x00' five_columns_blank_line
printf '1 2 3 4 5 6 1\n' | lines '\x0e\x00' base_one_on_seven
printf '1 2 3 4 5 0\n' | lines '\x0d\x00' base_zero_on_six
printf '1 2 3 4 5 6 3\n' | lines '\x0c\x00' label_beyond_rules
printf '1 2 3 4 5 6 0\n' | lines '\x00\x00' no_rules
printf '1 2 3 4 5 6 0\n1 2 3 4 5 6\n' | lines '\x0c\x00' column_count_changes
printf '1 2 3 4\n' | lines '\x0c\x00' four_values
printf '1 2 3 4 5 6 0 8\n' | lines '\x0c\x00' eight_values
printf '1 2 3 4 5 6 0\n1 2 x 4 5 6 0\n' | lines '\x0c\x00' bad_value_line_2
printf '1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n' | lines '\x00\x82' more_packets_than_room
printf '' | lines '\x0c\x00' empty
printf '1 2 3 4 5 6 1\r1 2 3 4 5 6 2\r\r\n1 2 3 4 5\r' | lines '\x0c\x00' lone_cr
printf '\xef\xbb\xbf1 2 3 4 5\n' | lines '\x00\x00' utf8_byte_order_mark
{ zeros 65536; printf ' 1 2 3 4\n'; } | lines '\x00\x00' token_fills_a_chunk
{ printf '1 2 3 4 '; zeros 65600; printf '5\n'; ten '1 2 3 4 5'; } | lines '\x00\x00' token_across_a_chunk
{ printf '1 2 3 4 5 6 0\r\n'; zeros 131073; printf ' 1 2 3 4 5 2\r\n1 2 3 4 5 6 3\r\n'; } |
  lines '\x0c\x00' token_past_two_chunks_then_a_bad_label

# --- whole runs: a header byte, the rule file, a NUL byte, the trace ------------------
# The experiment's header is 0x00; research headers are three bytes (fuzz_whole_run.cpp).
whole() { { printf '\0'; cat "$1"; printf '\0'; cat "$2"; } >"$W/$3"; }
research() { { printf -- "$1"; cat "$2"; printf '\0'; cat "$3"; } >"$W/$4"; }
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
{ printf '\0'; cat "$tmp/rules"; } >"$W/missing_trace"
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

# Research runs on ClassBench lines of nine and ten tokens.
printf '%s\n%s\n%s\n' "$good" "$nine" "$any" >"$tmp/cb"
# 7 columns (labels from 0), 6 columns (labels from 1), 5 columns (no labels); packets
# inside ranges, on end points, and matching nothing but the catch-all rule.
printf '167837697 3232235777 1024 80 6 0 0\n167838211 3232235777 1024 53 17 0 1\n5 6 7 8 9 0 2\n' >"$tmp/cb7"
printf '167837697 3232235777 1024 80 6 1\n167838211 3232235777 1024 53 17 2\n5 6 7 8 9 3\n' >"$tmp/cb6"
printf '167837697 3232235777 1024 80 6\n4294967295 0 65535 0 255\n' >"$tmp/cb5"
research '\x01\x00\x01' "$tmp/cb" "$tmp/cb7" research_seven_columns
research '\x0f\x02\x07' "$tmp/cb" "$tmp/cb6" research_length_exact_value_verify
research '\x81\x26\x02' "$tmp/cb" "$tmp/cb5" research_quiet_no_reports_verify_repeat_1
research '\x21\x40\x03' "$tmp/cb" "$tmp/cb6" research_label_base_1_repeat_2
research '\x11\x02\x04' "$tmp/cb" "$tmp/cb6" research_label_base_0_on_six_columns
research '\x41\x18\x05' "$tmp/cb" "$tmp/cb7" research_named_inputs_metrics
research '\x31\xa3\x06' "$tmp/cb" "$tmp/cb7" research_spelled_out_batch_verify
printf '%s\n%s\n' "$good" '@1.2.3.4/32 5.6.7.8/32 0 : 9 1 : 2 0x06/0xF0' >"$tmp/cbmask"
research '\x09\x02\x01' "$tmp/cbmask" "$tmp/cb5" research_value_verify_mask_unread
printf '%s\n%s\n' "$good" '@1.2.3.4/32 5.6.7.8/32 0 : 70000 1 : 2 0x06/0xFF' >"$tmp/cbbad"
research '\x01\x00\x01' "$tmp/cbbad" "$tmp/cb5" research_refused_rule_line
printf '1 2 3 4 5 6 0\n1 2 3 4 5 6\n' >"$tmp/cbmixed"
research '\x01\x00\x01' "$tmp/cb" "$tmp/cbmixed" research_column_count_changes
printf '1 2 3 4 5 6 0 9\n' >"$tmp/cb8"
research '\x01\x00\x01' "$tmp/cb" "$tmp/cb8" research_eight_columns
printf '1 2 3 4 5 6 7\n' >"$tmp/cblabel"
research '\x01\x00\x01' "$tmp/cb" "$tmp/cblabel" research_label_names_no_rule
research '\x01\x00\x01' "$tmp/cb" "$tmp/none" research_no_packets
# No rules, no packets and --metrics-csv (with --no-reports, no --results, --repeat 1): the
# run has no figures and adds no row.
printf '\x01\x35\x00\x00' >"$W/research_csv_no_rules_no_packets"
printf '%s\n%s\n%s\n' '@10.1.2.3/16 192.168.1.9/24 0 : 65535 80 : 80 0x06/0xFF' "$nine" "$any" >"$tmp/cbhost"
research '\x01\x00\x01' "$tmp/cbhost" "$tmp/cb6" research_host_bits
{ printf '\x01\x00\x01'; cat "$tmp/cb"; } >"$W/research_missing_trace"
"$gen" --rules 40 --packets 40 --seed 11 --rules-out "$tmp/g40" --trace-out "$tmp/g40t" >/dev/null
research '\x03\x02\x09' "$tmp/g40" "$tmp/g40t" research_generated_40_rules_length_verify
research '\x05\x02\x0a' "$tmp/g40" "$tmp/g40t" research_generated_40_rules_exact_verify

# --- command lines: words separated by line ends (or NUL bytes) ---------------------
opts() { printf -- "$1" >"$O/$2"; }
opts '--rules\nr.txt\n--trace\nt.txt\n--order\nlength\n--match\nexact\n--protocol\nvalue\n' semantics
opts '--match=range\n--label-base\n1\n--repeat\n3\n--seed\n4294967295\n' equals_and_limits
opts '--results\nr.csv\n--verify\n--no-reports\n--quiet\n--engine\nbatch\n' flags
opts '--out\nout\n--results\nx\n--metrics\nx\n' two_outputs_one_file
opts '--results\nMyFilters.txt\n' output_is_input
opts '--out\nout\n--results\n../MyFilters_trace.txt\n' output_up_is_input
opts '--results\nlink\n--metrics-csv\nm.csv\n' output_through_link
opts '--label-base\n2\n' label_base_2
opts '--label-base\n\n' label_base_empty
opts '--repeat\n0\n' repeat_0
opts '--order\nfile\n--order\nlength\n' order_twice
opts '--bogus\n' unknown_option
opts 'positional\n' positional
opts '--help\n' help
opts '--rules\n\n--trace\n\n' empty_names
opts '--quiet\0--results\0r.csv\0' nul_separated

# --- on-disk file handling: pairs of (operation, argument) bytes, see fuzz_file_store.cpp --
F=fuzz/corpus/fuzz_file_store
rm -rf "$F" && mkdir -p "$F"
ops() { printf "$1" >"$F/$2"; }
ops '\x06\x00\x07\x64\x09\x00' commit_new_file
ops '\x00\x00\x06\x00\x07\x64\x08\x00\x07\x33\x09\x00' commit_over_earlier_file
ops '\x03\x00\x01\x10\x02\x01\x06\x01\x07\x32\x09\x00' link_to_link_to_target
ops '\x01\x04\x06\x00\x07\x20\x08\x80\x09\x00' relative_link_to_no_file
ops '\x00\x00\x06\x00\x07\xc8\x06\x01\x07\x10\x0a\x00' store_dropped_uncommitted
ops '\x06\x00\x07\x20\x06\x01\x04\x10\x09\x00' rename_onto_a_folder
ops '\x0b\x00\x0b\x00\x00\x01\x0b\x01\x0b\x02' csv_appends_and_another_header
ops '\x05\x03\x06\x03\x07\x09\x09\x00' null_device
ops '\x02\x04\x02\x01\x06\x00\x0b\x00' loop_of_links
ops '\x01\x08\x06\x01\x02\x01\x09\x00' name_made_a_link_while_written
# A target file and a hard link of it as an output: written in place, both names hold it.
ops '\x03\x00\x0c\x00\x06\x00\x07\x05\x09\x00' hard_linked_output
# Names read as inputs: a file, a folder, a missing name, a device.
ops '\x00\x00\x0d\x00\x04\x01\x0d\x01\x0d\x03\x05\x02\x0d\x02' inputs_read
# A child run with outputs over a file, a link and no file, ended by SIGTERM.
ops '\x00\x00\x03\x04\x01\x15\x0e\x00\x09\x00' signal_cleanup
# Outputs refused, and the messages that name them: a folder, a loop of links.
ops '\x04\x00\x06\x00\x02\x06\x02\x09\x06\x01\x09\x00' refusal_messages

# --- batch kernels: mode and copies, rule count, levels, 10 bytes a rule, 5 a packet; see
# fuzz_batch_kernels.cpp. Bytes 0x00-0x0f of a rule are edge values (0x0f: 2^32 - 1).
K=fuzz/corpus/fuzz_batch_kernels
rm -rf "$K" && mkdir -p "$K"
kern() { printf "$1" >"$K/$2"; }
# Deterministic bytes: awk's generator from a fixed seed, in the C locale (one byte each).
noise() { LC_ALL=C awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'; }
# Three rules (one wildcard), exact matching, the run's own levels; packets on end points,
# next to them, and on the edges.
kern '\x00\x03\x00\x20\x30\x40\x50\x00\x0f\x10\x20\x06\x06''\x00\x0f\x00\x0f\x00\x0f\x00\x0f\x00\x0f''\x0b\x0f\x0a\x0b\x80\x90\x01\x02\x11\x11''\x01\x01\x01\x01\x01\x02\x02\x02\x02\x02\x03\x03\x03\x03\x03\x00\x3c\x2c\x04\x18\x05\x09\x0d\x11\x15' three_rules_exact
# The same under range matching, four copies of the packets (more than one block), and
# nodes of 15, 15 and 1 levels.
kern '\x07\x03\x03\x0e\x0e\x00''\x20\x30\x40\x50\x00\x0f\x10\x20\x06\x06''\x00\x0f\x00\x0f\x00\x0f\x00\x0f\x00\x0f''\x0b\x0f\x0a\x0b\x80\x90\x01\x02\x11\x11''\x01\x01\x01\x01\x01\x02\x02\x02\x02\x02\x03\x03\x03\x03\x03\x00\x3c\x2c\x04\x18\x05\x09\x0d\x11\x15' three_rules_range_tall_nodes
# 130 rules (sets of three words) and 300 packets of noise, both modes, levels of noise.
{ printf '\x05\x81\x10'; noise 16 12; noise 1300 11; noise 1500 13; } >"$K/rules_130_range"
{ printf '\x02\x81\x00'; noise 1300 21; noise 1500 23; } >"$K/rules_130_exact_two_copies"

# --- rule updates: mode and form of the sets, rule count, present at the start, 10 bytes a
# rule, packet count, 6 bytes a packet, then one byte an update; see fuzz_rule_updates.cpp.
U=fuzz/corpus/fuzz_rule_updates
rm -rf "$U" && mkdir -p "$U"
# 30 rules over a small range (shared end points), half present, 16 packets, 200 updates: in
# the nodes under range matching, in a dense store under exact matching, in blocks.
{ printf '\x01\x1d\x0f'; noise 300 31; printf '\x0f'; noise 80 32; noise 200 33; } >"$U/nodes_range_half_present"
{ printf '\x02\x1d\x0f'; noise 300 31; printf '\x0f'; noise 80 32; noise 200 33; } >"$U/dense_exact_half_present"
{ printf '\x05\x1d\x0f'; noise 300 31; printf '\x0f'; noise 80 32; noise 200 33; } >"$U/blocks_range_half_present"
# 90 rules in blocks (sets of one block each), none present at the start: inserts first.
{ printf '\x07\x59\x00'; noise 900 41; printf '\x1f'; noise 160 42; noise 400 43; } >"$U/blocks_none_present"
# 70 rules, all present: deletes first, down to none and back.
{ printf '\x03\x45\x46'; noise 700 51; printf '\x1f'; noise 160 52; noise 300 53; } >"$U/dense_all_present"
