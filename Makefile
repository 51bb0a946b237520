# The two set-up commands: `make demo` and `make test`. Both install what is
# missing, configure and build first.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: all deps build demo test build-debug test-debug clean

all: build

deps:
	@bash scripts/install-deps

# The release build's instrumented sub-build (the profile of the runtime)
# takes its job count from CMAKE_BUILD_PARALLEL_LEVEL.
build: deps
	cmake --preset release
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build --preset release -j $(JOBS)

demo: build
	@bash scripts/demo

test: build
	ctest --preset release -j $(CTEST_JOBS)

build-debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

# The sanitizer build (ASan + UBSan) of every test.
test-debug: build-debug
	ctest --preset debug -j $(CTEST_JOBS)

clean:
	rm -rf build
