# Quillon's front door. `make run` and `make test` do all the set-up they need.
.PHONY: deps deps-deb deps-test build run test tsan bench fuzz deb clean

BUILD_DIR ?= build/release

# Debian packages (scripts/install-deps): building and running; and the packaging tools; and
# the test, benchmark and fuzzing tool chain.
deps:
	scripts/install-deps run

deps-deb:
	scripts/install-deps deb

deps-test:
	scripts/install-deps test

# A new build directory is configured without the tests, whose tools the run set lacks; one
# that make test or make bench configured keeps them.
build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DQUILLON_TESTS=OFF)
	cmake --build $(BUILD_DIR)

run: build
	scripts/demo-run $(BUILD_DIR)/quillon

test: deps-test
	scripts/run-tests

# The Debian package of the Release build, checked with lintian: build/deb/quillon_*.deb.
deb: deps-deb
	$(MAKE) --no-print-directory build
	scripts/make-deb $(BUILD_DIR) build/deb

# The units and the black-box suites under ThreadSanitizer alone (make test runs them too).
tsan: deps-test
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TSAN=ON \
	  -DQUILLON_TESTS=ON
	cmake --build build/tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$$(nproc)"

# The benchmark helpers are built with the tests.
bench: deps-test
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=ON
	cmake --build $(BUILD_DIR)
	bench/pages
	bench/static
	bench/static_first
	bench/idle
	bench/login
	bench/captcha
	bench/signup
	bench/scaling
	bench/postgres
	bench/templates
	bench/state
	bench/load
	bench/farm
	bench/overload
	bench/guard
	bench/metrics

# libFuzzer targets (clang), each for FUZZ_SECONDS (20) seconds.
fuzz: deps-test
	fuzz/run

clean:
	rm -rf build
