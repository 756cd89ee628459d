# Front door. `make` builds the programs, `make run` runs the experiment on the bundled example
# data, `make test` builds and runs every test in a normal and a sanitized build and the Python
# tests. Each first runs `make deps`, which installs the Debian packages it needs when they are
# missing (as root) or prints the apt-get line to run (otherwise).
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
RUN_DIR := build/run

.PHONY: all deps deps-bench deps-fuzz run test test-normal test-asan test-python fixtures example-figures \
        bench bench-build fuzz clean

all: build/skipclass

deps:
	@tools/deps build test

deps-bench:
	@tools/deps build bench

deps-fuzz:
	@tools/deps build fuzz

# build/skipclass and build/skipclass-gen, the programs the README's commands use.
build/skipclass: FORCE | deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_TESTS=OFF >/dev/null
	$(CMAKE) --build build -j $(JOBS) --target skipclass skipclass-gen

# Runs in a scratch folder so that the report files never land in the repository.
run: build/skipclass
	rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR)
	cp examples/MyFilters.txt examples/MyFilters_trace.txt $(RUN_DIR)/
	cd $(RUN_DIR) && ../skipclass
	@echo
	@echo "Report files are in $(RUN_DIR)/"

test-normal: | deps
	$(CMAKE) -S . -B build/test -DCMAKE_BUILD_TYPE=Debug >/dev/null
	$(CMAKE) --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-asan: | deps
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSKIPCLASS_SANITIZE=ON >/dev/null
	$(CMAKE) --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

# The plotting and sweep scripts, with Debian's Python (the one that sees matplotlib); some of
# their tests run the programs of build/.
test-python: build/skipclass
	/usr/bin/python3 -m pytest tests/python -q

test: test-normal test-asan test-python

# The Python tests' fixtures (tests/python/fixtures/), written again from real runs of the
# programs; a test fails when the committed ones no longer have the program's CSV header,
# JSON keys or value types.
fixtures: build/skipclass
	/usr/bin/python3 tests/python/regenerate_fixtures.py

# The README's example figures (docs/figures/): a research run on the bundled example data, and
# the scale figure of a small sweep of generated sets (both forms of the rule sets, both engines).
EXAMPLE_DIR := build/example

example-figures: build/skipclass
	rm -rf $(EXAMPLE_DIR)
	build/skipclass --rules examples/MyFilters.txt --trace examples/MyFilters_trace.txt \
	  --out $(EXAMPLE_DIR) --no-reports --quiet --metrics example.json
	cp $(EXAMPLE_DIR)/example.json docs/figures/example.json
	/usr/bin/python3 tools/skipclass-plot docs/figures/example.json --out docs/figures
	/usr/bin/python3 tools/skipclass-sweep --out $(EXAMPLE_DIR)/sweep --sizes 100,1000,10000 --packets 10000 \
	  --repeat 3 --match range --engine walk,batch --sets dense,blocks >/dev/null
	cp $(EXAMPLE_DIR)/sweep/metrics.csv docs/figures/example.csv
	/usr/bin/python3 tools/skipclass-plot docs/figures/example.csv --out $(EXAMPLE_DIR)/plots >/dev/null
	cp $(EXAMPLE_DIR)/plots/example-scale-gen.png $(EXAMPLE_DIR)/plots/example-scale-gen.svg docs/figures/

# Benchmarks: a Release build in build/bench with the Google Benchmark programs, then the
# micro-benchmarks (BENCH_ARGS go to the benchmark program, e.g. --benchmark_filter=Search).
# Whole runs beside their floor: bench/run-scale.sh. Figures: docs/performance.md.
BENCH_DIR := build/bench

bench-build: | deps-bench
	$(CMAKE) -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_BENCH=ON -DSKIPCLASS_TESTS=OFF >/dev/null
	$(CMAKE) --build $(BENCH_DIR) -j $(JOBS)

bench: bench-build
	$(BENCH_DIR)/skipclass-bench $(BENCH_ARGS) </dev/null

# Fuzzing: builds the libFuzzer targets with clang and the sanitizers in build/fuzz, then
# runs each for FUZZ_SECONDS on the seeds of fuzz/corpus/<target>/ (new inputs collect in
# build/fuzz/corpus/, never in the repository). Any finding fails; its input is kept in
# build/fuzz/artifacts/ and the fuzzer's log in build/fuzz/<target>.log.
FUZZ_SECONDS ?= 60
FUZZ_CXX     ?= clang++
FUZZ_DIR     := build/fuzz
FUZZ_TARGETS := fuzz_rule_reader fuzz_trace_reader fuzz_trace_lines fuzz_whole_run fuzz_options fuzz_file_store \
                fuzz_batch_kernels fuzz_rule_updates fuzz_trace6

fuzz: | deps-fuzz
	$(CMAKE) -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DSKIPCLASS_FUZZ=ON -DSKIPCLASS_SANITIZE=ON \
	  -DSKIPCLASS_TESTS=OFF >/dev/null
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	@mkdir -p $(FUZZ_DIR)/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  if ! $(FUZZ_DIR)/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	      -dict=fuzz/skipclass.dict -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- \
	      -print_final_stats=1 $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	      >$(FUZZ_DIR)/$$t.log 2>&1 </dev/null; then \
	    tail -n 60 $(FUZZ_DIR)/$$t.log; \
	    echo "$$t: FINDING, input kept in $(FUZZ_DIR)/artifacts/, log in $(FUZZ_DIR)/$$t.log"; \
	    exit 1; \
	  fi; \
	  grep -E '^(Done|stat::number_of_executed_units)' $(FUZZ_DIR)/$$t.log | sed 's/^/  /'; \
	done
	@echo "fuzz: every target ran $(FUZZ_SECONDS) s with no finding"

clean:
	rm -rf build

FORCE:
