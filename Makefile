# Two entry points for a fresh Debian 12 machine:
#   make run   installs what is missing, builds a Release tree and starts the program
#   make test  installs what is missing, builds a sanitizer Debug tree and runs every test
# Both read the package list in scripts/deps.txt.

RELEASE_DIR ?= build/release
DEBUG_DIR   ?= build/debug
FUZZ_DIR    ?= build/fuzz
PREFIX      ?= /usr/local
JOBS        ?= $(shell nproc)

.PHONY: deps release debug run test bench fuzz install clean

deps:
	@scripts/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	scripts/run-app.sh $(RELEASE_DIR) $(ARGS)

debug: deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON \
	  -DQX_BUILD_TESTS=ON -DQX_BUILD_BENCH=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)

test: debug
	scripts/run-tests.sh $(DEBUG_DIR)

# Real benchmark figures: Release build, full-size inputs.
bench: release
	scripts/run-bench.sh $(RELEASE_DIR)

# libFuzzer targets (clang). Run one with: build/fuzz/fuzz/<area>/<name>_fuzzer
# FUZZ_APP=ON also builds the Qt layers and the targets that need them.
FUZZ_APP    ?= OFF
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQX_SANITIZE=ON -DQX_BUILD_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DQX_BUILD_APP=$(FUZZ_APP)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

install: release
	cmake --install $(RELEASE_DIR)

clean:
	rm -rf build
