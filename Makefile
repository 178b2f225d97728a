# The two commands of the README: `make run` and `make test`.
.PHONY: run test test-quick bench build build-asan deps configure clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset default

build-asan/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset asan

build: deps build/build.ninja
	cmake --build --preset default -j $(JOBS)

build-asan: deps build-asan/build.ninja
	cmake --build --preset asan -j $(JOBS)

run: build
	build/bin/tidyfold

# Every test, in the normal build and again under the sanitizers.
test: build build-asan
	ctest --preset default
	ctest --preset asan

# The normal build's tests only, for quick local runs.
test-quick: build
	ctest --preset default

bench: build
	scripts/run-bench

clean:
	rm -rf build build-asan
