# Front door: every target sets up what is missing first.
.PHONY: all deps page build run test test-cpp test-page test-package package bench fuzz windows test-windows \
	verify-encoder-source screenshot clean

PRESET ?= dev
BUILD_DIR := build

# Compiler cache hits across clones and worktrees: paths below the tree are
# hashed relative to it, and the working folder is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

all: build

deps:
	@scripts/install-deps

# The page build feeds the desktop program (it embeds page/dist). It runs only
# when the page's sources, packages or configuration are newer than its last
# build (page/.dist-stamp), and writes only the files of page/dist whose
# content changed, so an unchanged page rebuilds nothing downstream.
PAGE_INPUTS := $(shell find page/src page/public -type f 2>/dev/null) \
	$(wildcard page/index.html page/package.json page/package-lock.json page/vite.config.ts page/tsconfig.json)
ifeq ($(wildcard page/dist/index.html),)
$(shell rm -f page/.dist-stamp)
endif

page: deps page/.dist-stamp

page/.dist-stamp: $(PAGE_INPUTS) | deps
	@cd page && npm run --silent build

# Configured once the page is built: CMake lists page/dist's files.
$(BUILD_DIR)/build.ninja: | page
	@cmake --preset $(PRESET) >/dev/null

build: deps page $(BUILD_DIR)/build.ninja
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run

test: build
	@ctest --preset $(PRESET) -j2
	@if [ -f page/package.json ]; then cd page && npm test; fi

# The release .deb, build-release/mivora_<version>_<arch>.deb.
package: deps page
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target mivora mivora_cli mivora_package_docs
	@rm -f build-release/mivora_*.deb
	@cd build-release && cpack

# The README's picture: the real window mid-batch under Xvfb, with a file
# done, one failed, one converting and two waiting.
screenshot: build
	@packaging/screenshot --failed --out docs/mivora.png

# Checks that .deb (lintian with info tags, AppStream, hardening, contents),
# installs it into this system, tries it and removes it again (as root).
test-package: package $(BUILD_DIR)/build.ninja
	@cmake --build --preset $(PRESET) --target mivora_test_helper
	@python3 packaging/tests/deb_test.py --source . --build build-release --deb build-release/mivora_*.deb \
		--version $$(sed -n 's/^project(mivora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) \
		--id $$(sed -n 's/.*kApplicationId = "\([^"]*\)".*/\1/p' shell/core/identity.h.in) --package mivora
	@python3 packaging/tests/install_test.py --deb build-release/mivora_*.deb --helper $(BUILD_DIR)/shell/tests/mivora-test-helper

bench: build
	@scripts/install-deps --bench
	@bench/run

fuzz: deps
	@scripts/install-deps --fuzz
	@scripts/fuzz

# Windows x64: mivora.exe and mivora-cli.exe cross-built with mingw-w64, tested
# under Wine with ffmpeg.exe built from Debian's sources (scripts/windows-encoder,
# cached outside the tree), packed as mivora-<version>-win64.zip and as the
# setup program mivora-<version>-win64-setup.exe, both with that ffmpeg.exe,
# beside mivora-<version>-encoder-source.tar, its source. The WebView2 SDK comes
# through `dotnet` (or WEBVIEW2_SDK_DIR), Brotli's and the mingw-w64 runtime
# licence's source from Debian (scripts/windows-sources).
WINDOWS_ENV := WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$(CURDIR)/build-windows/wine-prefix

windows: page
	@scripts/install-deps --windows
	@scripts/windows-sources build-windows
	@scripts/windows-encoder build-windows
	@[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null
	@# Signing is on with SIGN_CERT, SIGN_KEY (a key file, or a pkcs11: URI with
	@# SIGN_PKCS11_MODULE in the environment) and SIGN_TIMESTAMP (or
	@# SIGN_NO_TIMESTAMP=1, never for a release), off without.
	@cmake build-windows -DMIVORA_SIGN_CERT="$(if $(SIGN_CERT),$(abspath $(SIGN_CERT)))" \
	  -DMIVORA_SIGN_KEY="$(if $(filter pkcs11:%,$(SIGN_KEY)),$(SIGN_KEY),$(if $(SIGN_KEY),$(abspath $(SIGN_KEY))))" \
	  -DMIVORA_SIGN_TIMESTAMP="$(SIGN_TIMESTAMP)" -DMIVORA_SIGN_WITHOUT_TIMESTAMP=$(if $(SIGN_NO_TIMESTAMP),ON,OFF) \
	  -DMIVORA_SIGN_CA="$(if $(SIGN_CA),$(abspath $(SIGN_CA)))" >/dev/null
	@cmake --build --preset windows
	@cd build-windows && rm -f mivora-*-win64.zip && cpack --config CPackConfig.cmake >/dev/null && ls mivora-*-win64.zip
	@cmake --build --preset windows --target mivora_setup && ls build-windows/mivora-*-win64-setup.exe

test-windows: windows
	@# A new prefix registers its components after wineboot returns: wait for
	@# that, or the first tests find no file dialog.
	@$(WINDOWS_ENV) wine wineboot --init && $(WINDOWS_ENV) wineserver -w
	@ctest --preset windows -j2

# Rebuilds ffmpeg.exe from the published encoder-source tar alone, in a folder
# of its own, and compares its SHA-256 with the shipped ffmpeg.exe's: a cold
# build (25 minutes to an hour), so not part of CI.
verify-encoder-source: windows
	@scripts/verify-encoder-source build-windows

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz build-windows out page/dist page/.dist-stamp
