# The set-up commands of the README:
#   make test  installs what is missing, builds with address and undefined-
#              behaviour sanitizers and runs every test.
#   (the command that runs the program joins once there is a program)
JOBS ?= $(shell nproc)

.PHONY: deps test build-asan build-release tsan clean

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

# Thread-sanitizer run of the engine's tests (not part of `make test`).
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIS_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -L 'engine-support|engine-expr|engine-core|engine-server'

clean:
	rm -rf build
