# Front door. `make` builds the program, `make run` runs it on the bundled example data,
# `make test` builds and runs every test in a normal and a sanitized build.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
RUN_DIR := build/run

.PHONY: all run test test-normal test-asan bench fuzz clean

all: build/skipclass

build/skipclass: FORCE
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_TESTS=OFF >/dev/null
	$(CMAKE) --build build -j $(JOBS) --target skipclass

# Runs in a scratch folder so that the report files never land in the repository.
run: build/skipclass
	rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR)
	cp examples/MyFilters.txt examples/MyFilters_trace.txt $(RUN_DIR)/
	cd $(RUN_DIR) && ../skipclass
	@echo
	@echo "Report files are in $(RUN_DIR)/"

test-normal:
	$(CMAKE) -S . -B build/test -DCMAKE_BUILD_TYPE=Debug >/dev/null
	$(CMAKE) --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSKIPCLASS_SANITIZE=ON >/dev/null
	$(CMAKE) --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

test: test-normal test-asan

clean:
	rm -rf build

FORCE:
