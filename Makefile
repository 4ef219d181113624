# Front door: every target sets up what is missing first.
.PHONY: all deps page build run test test-cpp test-page bench fuzz clean

PRESET ?= dev
BUILD_DIR := build

all: build

deps:
	@scripts/install-deps

# The page build feeds the desktop program (it embeds page/dist).
page: deps
	@if [ -f page/package.json ]; then cd page && npm run --silent build; fi

$(BUILD_DIR)/build.ninja:
	@cmake --preset $(PRESET) >/dev/null

build: deps page $(BUILD_DIR)/build.ninja
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run

test: build
	@ctest --preset $(PRESET) -j2
	@if [ -f page/package.json ]; then cd page && npm test; fi

bench: build
	@scripts/install-deps --bench
	@bench/run

fuzz: deps
	@scripts/install-deps --fuzz
	@scripts/fuzz

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz out page/dist
