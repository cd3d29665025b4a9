# The few commands of the project, over CMake presets and Ninja. Each first installs the Debian
# packages of packages.txt that are missing.
CONFIG ?= x64
DISK ?=
JOBS ?= $(shell nproc)

.PHONY: all firmware host run test bench format packages clean

all: firmware

packages:
	@tools/install-packages packages.txt

firmware: packages
	@cmake --preset firmware >/dev/null
	@cmake --build --preset firmware -j $(JOBS)

host: packages
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

run: firmware
	@tools/run-qemu --config $(CONFIG) $(if $(DISK),--disk $(DISK))

test: firmware host
	@tools/check-format
	@tools/check-includes
	@ctest --preset host
	@tools/python -m pytest -q -n auto tests/machine
	@tools/run-fuzzers --seconds 5

bench: firmware
	@tools/python tests/bench/run.py

format:
	@git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs clang-format-19 -i

clean:
	rm -rf build
