# make demo: install what is missing, build, make the demo practice in ./demo and convert it.
# make test: install what is missing, configure, build and run every test.
# make run:  build and open the window.
# make package: build the Debian package (build/bild2dicom_<version>_<arch>.deb).
# make windows: cross-build bild2dicom.exe for 64-bit Windows into build-windows (scripts/windows/).
# make windows-package: the Windows installer (build-windows/bild2dicom-<version>-setup.exe).
# make windows-test: run it under wine and compare it with the Linux build.
# make fuzz: build the fuzz targets (clang) and run each for FUZZ_SECONDS seconds.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 20
FUZZ_BUILD ?= build-fuzz

.PHONY: deps configure build demo test run package clean sanitize fuzz

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/src/app/bild2dicom demo demo

run: build
	$(BUILD)/src/app/bild2dicom

package: build
	cd $(BUILD) && cpack -G DEB

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DB2D_SANITIZE=ON -DB2D_BUILD_BENCH=OFF"

# make fuzz: build the libFuzzer targets with clang in FUZZ_BUILD and run each for FUZZ_SECONDS
# over a scratch copy of its corpus; fails on any crash, leak or timeout.
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DB2D_FUZZ=ON -DB2D_BUILD_TESTS=OFF \
	  -DB2D_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run-all $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The libraries are built once into a cache outside the checkout (B2D_WINDOWS_CACHE, default
# ~/.cache/bild2dicom-windows); after that a rebuild takes minutes.
WINDOWS_BUILD ?= build-windows
.PHONY: windows windows-package windows-test
windows:
	scripts/windows/build $(WINDOWS_BUILD)

windows-package: windows
	scripts/windows/package $(WINDOWS_BUILD)

# make windows-test: the test programs built for Windows and run under wine with ctest; the demo
# 20 times in a row under wine (each must end by itself); the demo converted by both builds,
# compared line by line, attribute by attribute and pixel by pixel; a C-STORE from the .exe to
# storescp on 127.0.0.1; the installer installed, run (command line and window) and uninstalled.
# make windows-test-programs: the test programs alone.
.PHONY: windows-test-programs
windows-test-programs: windows
	scripts/windows/test-programs $(WINDOWS_BUILD)

windows-test: windows-package build
	scripts/windows/test-programs $(WINDOWS_BUILD)
	scripts/windows/demo-under-wine $(WINDOWS_BUILD) 20
	scripts/windows/compare-with-linux $(BUILD) $(WINDOWS_BUILD)
	scripts/windows/store-under-wine $(WINDOWS_BUILD)
	scripts/windows/install-under-wine $(WINDOWS_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
