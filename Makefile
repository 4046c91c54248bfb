# make run   installs what is missing, builds, starts the application
# make test  installs what is missing, builds, runs every test
# make bench builds optimised and runs the benchmarks

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps build run test test-format test-main test-asan test-tsan test-fuzz bench format clean

# C and C++ files under version control and new ones not yet added; a file
# deleted but not yet committed is still listed by git, so only those present.
SOURCES = git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.cc' '*.h' '*.c' \
	| while read -r f; do [ -f "$$f" ] && printf '%s\n' "$$f"; done


deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTHORA_WERROR=ON
	cmake --build build -j $(JOBS)

run: build
	@if [ -x build/src/app/plinthora-desktop ]; then \
	  exec build/src/app/plinthora-desktop; \
	else \
	  echo "Everything that exists is built; the application itself is not built yet."; \
	fi

test: deps
	$(MAKE) --no-print-directory test-format test-main test-asan test-tsan test-fuzz

# Style is the tool's, not the reviewer's: `make format` applies it.
test-format:
	$(SOURCES) | xargs -r clang-format --dry-run --Werror
	@echo "format: every C++ file matches .clang-format"

format:
	$(SOURCES) | xargs -r clang-format -i

test-main:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTHORA_WERROR=ON
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

# The core tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPLINTHORA_WERROR=ON \
	  -DPLINTHORA_BENCH=OFF -DPLINTHORA_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 900

# The modules that share data between threads, under ThreadSanitizer: any
# data race report fails the run.
TSAN_TESTS = engine_test runtime_test mixer_test queue_test http_test
test-tsan:
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTHORA_WERROR=ON \
	  -DPLINTHORA_BENCH=OFF -DPLINTHORA_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 600 -L 'engine|runtime|mixer|queue|http'

# Brief libFuzzer runs of the parsers that read outside input.
test-fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPLINTHORA_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	ctest --test-dir build-fuzz --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DPLINTHORA_TESTS=OFF
	cmake --build build-release -j $(JOBS)
	@set -e; for b in $$(find build-release/bench -maxdepth 2 -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; $$b; \
	done

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release
