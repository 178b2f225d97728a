# The two commands of the README: `make run` and `make test`.
.PHONY: run test test-quick bench build build-asan deps configure clean

JOBS ?= $(shell nproc)

# Compiles go through ccache when it is there; paths below this folder are kept
# relative in its keys, so another clone of the project reuses the same cache.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
LAUNCHER := -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR := $(CURDIR)
endif

deps:
	@scripts/install-deps

# The normal build uses the dev preset: any warning, shadowing included, fails it.
build/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset dev $(LAUNCHER)

build-asan/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset asan $(LAUNCHER)

build: deps build/build.ninja
	cmake --build --preset dev -j $(JOBS)

build-asan: deps build-asan/build.ninja
	cmake --build --preset asan -j $(JOBS)

run: build
	build/bin/tidyfold

# Every test, in the normal build and again under the sanitizers.
test: build build-asan
	ctest --preset dev
	ctest --preset asan

# The normal build's tests only, for quick local runs.
test-quick: build
	ctest --preset dev

bench: build
	scripts/run-bench

clean:
	rm -rf build build-asan
