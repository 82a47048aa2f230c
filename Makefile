# Quillon's front door. `make run` and `make test` do all the set-up they need.
.PHONY: deps build run test tsan bench fuzz clean

BUILD_DIR ?= build/release

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR)

run: build
	scripts/demo-run $(BUILD_DIR)/quillon

test: deps
	scripts/run-tests

# The units and the black-box suites under ThreadSanitizer alone (make test runs them too).
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TSAN=ON
	cmake --build build/tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$$(nproc)"

bench: build
	bench/pages
	bench/static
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

# libFuzzer targets (clang), each for FUZZ_SECONDS (20) seconds.
fuzz: deps
	fuzz/run

clean:
	rm -rf build
