# The set-up commands of the README:
#   make test  installs what is missing, builds with address and undefined-
#              behaviour sanitizers and runs every test.
#   make run   installs what is missing, builds a release build (which makes
#              the demo data pool when it is absent) and starts Varnis4 on
#              the demo pool; `make run DATA=/path/to/folder` on another
#              data folder (one holding Data/ and SysData/).
JOBS ?= $(shell nproc)

.PHONY: deps test build-asan build-release run tsan clean

deps:
	bash scripts/install-deps.sh

build-asan: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIS_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

test: build-asan
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) --timeout 300

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIS_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

DATA ?= build/release/demo-pool

run: build-release
	bash scripts/run-varnis.sh build/release "$(DATA)"

# Thread-sanitizer run of the engine's tests (not part of `make test`).
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIS_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -L 'engine-support|engine-expr|engine-core|engine-server'

clean:
	rm -rf build
