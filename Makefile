# Set-up, build, test, run and benchmark in one place. Every target installs what is
# missing first, so a fresh Debian 12 machine needs nothing but these commands.
BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Fuzz targets run side by side
FUZZ_JOBS ?= 1
# Extra libFuzzer options, e.g. FUZZ_FLAGS=-malloc_limit_mb=64
FUZZ_FLAGS ?=
CMAKE_FLAGS ?=
# The recipes' relative cd must not follow a CDPATH from the caller's shell.
unexport CDPATH
# SANITIZE=address (AddressSanitizer + UndefinedBehaviorSanitizer) or SANITIZE=thread: a clang
# build of its own in build-asan or build-tsan, without the benchmarks.
SANITIZE ?=
ifneq ($(SANITIZE),)
BUILD_DIR := build-$(if $(filter address,$(SANITIZE)),asan,tsan)
CMAKE_FLAGS += -DTAV_SANITIZE=$(SANITIZE) -DTAV_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
SANITIZER_ENV := UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
  TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1"
endif

.PHONY: all deps configure build test run bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && $(SANITIZER_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run-app.sh $(BUILD_DIR)

bench: build
	@for b in $(BUILD_DIR)/bench/*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b" --benchmark_counters_tabular=true || exit 1; \
	done

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DTAV_FUZZ=ON -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_FLAGS)

clean:
	@rm -rf $(BUILD_DIR) $(FUZZ_DIR)
