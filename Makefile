# SPDX-License-Identifier: ISC
# A thin front for CMake. Every target that builds configures first, with CMAKE_FLAGS, so
# that flags given now take effect in a build folder made earlier.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
BENCH_RUNS ?= 15
PREFIX ?= /usr/local
WINDOWS_BUILD ?= build-windows
WEB_BUILD ?= build-web
BENCH_BUILD ?= build-bench
WEB_PORT ?= 8000
WEB_HOST ?= 127.0.0.1
RELEASE_BUILD ?= build-release
# Without the lines on entering and leaving each build folder.
MAKEFLAGS += --no-print-directory

.PHONY: all help configure build program installable test test-slow uninstall sanitize memcheck fuzz demo bench install package windows windows-test web web-serve web-test web-screenshot web-bench release man-lint format format-check clean

all: build

help:
	@echo "make [target] [VARIABLE=value ...]; the programs are built into $(BUILD)/"
	@echo ""
	@echo "  (none), build   zaz2ade and zaz2ade-blocks, in $(BUILD)/"
	@echo "  demo            the two programs alone, and examples/demo.bix into $(BUILD)/demo.wav"
	@echo "  test            the programs' quick tests (GoogleTest); CI adds CMAKE_FLAGS=-DZAZ2ADE_WERROR=ON"
	@echo "  test-slow       the same behaviours at gigabyte sizes (5 GB free in /tmp)"
	@echo "  sanitize        every test again, built by clang++ with ASan and UBSan"
	@echo "  memcheck        representative runs under valgrind"
	@echo "  fuzz            AFL++ on both programs, FUZZ_SECONDS=$(FUZZ_SECONDS) each of 3, FUZZ_JOBS=$(FUZZ_JOBS)"
	@echo "  bench           the figures of bench/README.md"
	@echo "  install         into PREFIX=$(PREFIX) (PREFIX=\$$HOME/.local needs no root), DESTDIR=..."
	@echo "  uninstall       takes out what install put in, with the same PREFIX and DESTDIR"
	@echo "  package         the Debian package, in $(BUILD)/"
	@echo "  windows         zaz2ade.exe and zaz2ade-blocks.exe, in $(WINDOWS_BUILD)/ (MinGW-w64)"
	@echo "  windows-test    the end-to-end tests against the .exe files under wine"
	@echo "  web             the page, in $(WEB_BUILD)/site (emscripten)"
	@echo "  web-serve       serves the page on http://$(WEB_HOST):$(WEB_PORT)/ (WEB_HOST=, WEB_PORT=)"
	@echo "  web-test        the page in Chromium, Firefox and WebKitGTK (WEB_ENGINES=...)"
	@echo "  web-screenshot  docs/page.png"
	@echo "  web-bench       the page's time and memory against the program's, in WEB_ENGINES"
	@echo "  release         what users download, in $(RELEASE_BUILD)/, from a commit tagged v<version>"
	@echo "  man-lint        the manual pages lint clean"
	@echo "  format          clang-format the sources; format-check only checks"
	@echo "  clean           removes every build folder"
	@echo ""
	@echo "  JOBS=$(JOBS) parallel jobs; CMAKE_FLAGS=... passed to CMake"

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A build without GoogleTest leaves out the C++ tests, which must not pass for a green run.
check_gtest = @test -x $(1)/tests/unit_tests || { echo "make: GoogleTest is missing, so the C++ tests were not built: sudo apt-get install libgtest-dev, then make test again" >&2; exit 1; }

# The quick tier: every behaviour of the programs, in seconds, each test with a time limit of
# its own (the page's tests are web-test). The slow tier: the same behaviours at gigabyte
# sizes, and many more generated files.
test: build
	$(call check_gtest,$(BUILD))
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE slow

test-slow: build
	$(call check_gtest,$(BUILD))
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -L slow

# The whole suite again, built by clang++ with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
		-DZAZ2ADE_SANITIZE=address,undefined -DZAZ2ADE_WERROR=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(call check_gtest,$(SANITIZE_BUILD))
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# Representative runs, every failure path among them, under valgrind's memcheck.
memcheck: build
	tests/memcheck.sh $(BUILD)/zaz2ade $(BUILD)/zaz2ade-blocks

# Whole-program fuzzing with AFL++ on an ASan + UBSan build, zaz2ade into a file and into a
# pipe, then zaz2ade-blocks, each for FUZZ_SECONDS; fails on any crash or hang.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=afl-clang-fast++ -DZAZ2ADE_TESTS=OFF \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAZ2ADE_SANITIZE=address,undefined
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) \
		fuzz/run_fuzz.sh $(FUZZ_BUILD)/zaz2ade $(FUZZ_BUILD)/zaz2ade-blocks $(FUZZ_BUILD)/fuzz-out

# The sample is committed; examples/make_demo.py is the recipe that made it. Only the programs
# are built, not the tests: the quick start needs nothing else.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target zaz2ade

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target zaz2ade zaz2ade-blocks
	$(BUILD)/zaz2ade examples/demo.bix $(BUILD)/demo.wav
	@echo "Wrote $(BUILD)/demo.wav (8-bit mono PCM, 44100 Hz, about 4.3 seconds)."
	@echo "Play it with: aplay $(BUILD)/demo.wav   or: play $(BUILD)/demo.wav   (sox)"
	@echo "          or: ffplay -nodisp -autoexit $(BUILD)/demo.wav"

# Figures only, never a verdict: the renderer at each rate, then the whole program against dd
# (bench/README.md says what each figure is). A build folder of its own, so that the option
# the microbenchmark needs never stays in $(BUILD).
bench:
	cmake -S . -B $(BENCH_BUILD) -DZAZ2ADE_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@if [ -x $(BENCH_BUILD)/renderer_bench ]; then $(BENCH_BUILD)/renderer_bench --benchmark_min_time=0.2; \
	else echo "renderer microbenchmark skipped: install libbenchmark-dev"; fi
	ZAZ2ADE_PEAK_MEMORY=$(BENCH_BUILD)/tests/peak_memory python3 bench/bench.py $(BENCH_BUILD)/zaz2ade $(BENCH_RUNS)

# What installing takes: the program, and the compressed manual page and changelog.
installable: configure
	cmake --build $(BUILD) -j $(JOBS) --target zaz2ade zaz2ade-blocks zaz2ade_docs

install: installable
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what install put in, the list of files taken from the install rules themselves,
# which stage what they install: so it builds that much first.
uninstall: installable
	packaging/uninstall.sh $(BUILD) "$(PREFIX)" "$(DESTDIR)"

# A .deb in $(BUILD), the same byte for byte from any clone or from the source archive (see
# tests/release_check.sh).
# The ar archive of a .deb stores its members' modes as the builder's umask made them.
package: build
	cd $(BUILD) && umask 022 && cpack -G DEB

# What users download, in $(RELEASE_BUILD)/zaz2ade-VERSION with SHA256SUMS: the source
# archive, the .deb, the Windows program and the page, each built afresh from a clean tree.
release:
	@packaging/release.sh $(RELEASE_BUILD)

# Beside the linters: text straight after the .RE that ends an example runs on as the
# example's paragraph unless a .PP starts a new one, which no linter reports.
man_pages = $(wildcard man/*.1)
man-lint:
	@out=$$(for page in $(man_pages); do groff -man -ww -z $$page 2>&1; mandoc -Tlint $$page 2>&1; done; \
		awk 'after_re && !/^[.]/ { print FILENAME ":" FNR ": text after .RE needs a .PP before it" } \
			{ after_re = /^[.]RE/ }' $(man_pages)); \
		if [ -n "$$out" ]; then echo "$$out"; exit 1; fi; echo "manual pages: lint clean"

# Cross-builds build-windows/zaz2ade.exe and zaz2ade-blocks.exe with MinGW-w64, statically
# linked.
windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DZAZ2ADE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The end-to-end tests, run natively, driving the Windows program under wine.
windows-test: windows build
	tests/windows_test.sh $(WINDOWS_BUILD)/zaz2ade.exe $(WINDOWS_BUILD)/zaz2ade-blocks.exe \
		$(BUILD)/tests/end_to_end_tests

# The page: $(WEB_BUILD)/site, built with emscripten. Debian's emscripten finds its own
# JavaScript tools among Debian's node modules, which another node does not look in.
web_env = NODE_PATH="$(if $(NODE_PATH),$(NODE_PATH):)/usr/share/nodejs"
check_web_driver = @test -d tests/web/node_modules/puppeteer-core || { echo "make: puppeteer-core is missing, so the page cannot be driven: npm ci --prefix tests/web, then again" >&2; exit 1; }

# The page's size changes with every change to it, so the build says it, not the README.
web:
	$(web_env) emcmake cmake -S . -B $(WEB_BUILD) -DZAZ2ADE_TESTS=OFF $(CMAKE_FLAGS)
	$(web_env) cmake --build $(WEB_BUILD) -j $(JOBS) --target zaz2ade_site
	@cd $(WEB_BUILD)/site && echo "The page is $(WEB_BUILD)/site, $$(find . -type f | wc -l) files of" \
		"$$(find . -type f -exec cat {} + | wc -c) bytes ($$(find . -type f -exec sh -c \
		'for f; do gzip -9 -n -c "$$f" | wc -c; done' sh {} + | awk '{ n += $$1 } END { print n }')" \
		"gzipped file by file): copy the folder to any static host, or make web-serve$(if $(filter-out build-web,$(WEB_BUILD)), WEB_BUILD=$(WEB_BUILD))."

# WEB_HOST=0.0.0.0 lets a phone on the same network try the page.
web-serve: web
	node tests/web/static_server.mjs $(WEB_BUILD)/site $(WEB_PORT) $(WEB_HOST)

# The page in each engine of WEB_ENGINES in turn, against the Linux program and its block
# listing; with PulseAudio, also listened to. Each test has a time limit of its own.
WEB_ENGINES ?= chromium firefox webkit
WEB_TEST_TIMEOUT ?= 180000
# A whole engine's run, ended as a failure past it, so that a test file that never ends cannot
# hold up what comes after.
WEB_ENGINE_LIMIT ?= 20m
web_tests = tests/web/page_test.mjs tests/web/settings_test.mjs tests/web/deck_test.mjs \
	tests/web/names_test.mjs tests/web/listen_test.mjs tests/web/offline_test.mjs \
	tests/web/tapes_test.mjs

web-test: web program
	$(check_web_driver)
	cmake --build $(BUILD) -j $(JOBS) --target zaz2ade-blocks
	python3 tests/web/make_cases.py $(WEB_BUILD)/cases
	@failed=; for engine in $(WEB_ENGINES); do \
		echo "The page's tests in $$engine:"; \
		ENGINE=$$engine SITE=$(WEB_BUILD)/site CASES=$(WEB_BUILD)/cases WEB_TEST_TIMEOUT=$(WEB_TEST_TIMEOUT) \
			ZAZ2ADE="$(abspath $(BUILD))/zaz2ade" ZAZ2ADE_BLOCKS="$(abspath $(BUILD))/zaz2ade-blocks" \
			timeout --kill-after=30s $(WEB_ENGINE_LIMIT) node --test $(web_tests) || failed="$$failed $$engine"; \
	done; \
	if [ -n "$$failed" ]; then echo "make: the page's tests failed in:$$failed" >&2; exit 1; fi

web-screenshot: web
	$(check_web_driver)
	node tests/web/screenshot.mjs $(WEB_BUILD)/site examples/demo.bix docs/page.png

# Figures only, in each engine of WEB_ENGINES in turn; an engine that fails to give them is
# named at the end.
web-bench: web program
	$(check_web_driver)
	python3 bench/make_bench_bix.py $(WEB_BUILD)/bench.bix
	python3 bench/make_long_tape.py $(WEB_BUILD)/long-tape.bix 400
	@failed=; for engine in $(WEB_ENGINES); do \
		echo "The page's figures in $$engine:"; \
		ENGINE=$$engine node bench/web_bench.mjs $(WEB_BUILD)/site $(BUILD)/zaz2ade $(BENCH_RUNS) \
			$(WEB_BUILD)/bench.bix $(WEB_BUILD)/long-tape.bix || failed="$$failed $$engine"; \
	done; \
	if [ -n "$$failed" ]; then echo "make: the page's figures failed in:$$failed" >&2; exit 1; fi

# Every C++ and JavaScript file of the repository; the formatter reads standard input when
# given none, so outside a git checkout these refuse instead.
formatted = $(shell git ls-files --cached --others --exclude-standard '*.h' '*.cpp' '*.js' '*.mjs' 2>/dev/null)
check_formatted = @test -n "$(formatted)" || { echo "make: no git checkout, so no list of files to format" >&2; exit 1; }

format:
	$(check_formatted)
	clang-format -i $(formatted)

format-check:
	$(check_formatted)
	clang-format --dry-run --Werror $(formatted)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WEB_BUILD) $(BENCH_BUILD) \
		$(RELEASE_BUILD)
