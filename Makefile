# The whole set-up on a fresh Debian machine:
#   make run    install what is missing, build, start the desktop program
#   make test   install what is missing, build, run every test (also under
#               the sanitizers)

JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

# Every Debian package the build, the tests and the benchmarks need.
# desktop-file-utils and shared-mime-info: the install updates the desktop's
# databases with them, and the tests check the desktop entry and the capture
# file types with them and with gio (libglib2.0-bin), as a file manager reads
# them. fonts-noto-mono: a monospaced face that fontconfig does not mark as fixed
# pitch; with it installed it is the desktop's monospace, and the payload
# pane must still look right. tshark: the tests check that another tool reads
# the programs we keep in a pcapng file's packet comments. time: /usr/bin/time, with which bench/replay.sh
# and bench/goals.sh time whole runs and read their peak memory.
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file: `make deb` finds the
# package's dependencies with them; lintian and appstream (appstreamcli)
# check the package and its AppStream file; passwd (useradd) for the package
# test's user of the group lumacap.
PACKAGES := cmake make g++ clang clang-format libclang-rt-14-dev pkg-config \
	libgtest-dev libgmock-dev libbenchmark-dev libpcap-dev \
	qt6-base-dev libqt6svg6 qt6-svg-dev \
	iproute2 libcap2-bin util-linux python3 man-db groff-base tcpdump \
	fonts-noto-mono desktop-file-utils shared-mime-info libglib2.0-bin time tshark \
	libc-ares-dev dpkg-dev file lintian appstream passwd openssh-server openssh-client

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: deb test-deb deps build build-asan build-tsan test test-fast test-asan test-tsan run run-cli bench fuzz install uninstall clean format format-check

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DLUMACAP_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DLUMACAP_WERROR=ON -DLUMACAP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan -DLUMACAP_WERROR=ON -DLUMACAP_TSAN=ON -DLUMACAP_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS)

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -L capture

# Every C++ file of the project as .clang-format lays it out.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Every suite runs even when one before it fails, so one failure does not
# hide another; the status says which failed.
TEST_SUITES := format-check test-fast test-asan test-tsan test-deb

test:
	@failed=""; \
	for suite in $(TEST_SUITES); do \
	  $(MAKE) --no-print-directory $$suite || failed="$$failed $$suite"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; exit 1; fi; \
	echo "make test: every suite passed"

# The window where there is a display to show it on; lumacap-cli elsewhere
# (a server, an ssh session without X forwarding).
run: build
	@[ "$$(id -u)" -eq 0 ] || echo "Capturing needs root, or Lumacap installed (sudo make install) and membership of the group lumacap (sudo usermod -aG lumacap $$(id -un), then log in again)."
	@if [ -x $(BUILD)/lumacap ] && [ -n "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then \
	  $(BUILD)/lumacap; \
	else \
	  [ ! -x $(BUILD)/lumacap ] || echo "No display: starting lumacap-cli (Ctrl-C stops it)."; \
	  $(BUILD)/lumacap-cli; \
	fi

run-cli: build
	$(BUILD)/lumacap-cli

bench: build
	$(BUILD)/bench/bench_pipeline
	$(BUILD)/bench/bench_export
	$(BUILD)/bench/bench_pcap_save

# Each libFuzzer target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=1800). New
# inputs go to fuzz/findings/NAME/corpus, crashes, leaks and hangs to
# fuzz/findings/NAME/ (git-ignored); the kept seeds in fuzz/corpus/ are only
# read (build/fuzz/make_fuzz_seeds fuzz/corpus writes them anew). Every target
# runs; the status says whether any of them found something.
FUZZ_SECONDS ?= 60

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DLUMACAP_FUZZ=ON -DLUMACAP_SANITIZE=ON -DLUMACAP_GUI=OFF -DLUMACAP_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@failed=""; \
	for t in build-fuzz/fuzz/fuzz_*; do \
	  [ -f $$t ] && [ -x $$t ] || continue; \
	  name=$$(basename $$t | sed 's/^fuzz_//'); mkdir -p fuzz/findings/$$name/corpus; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=fuzz/findings/$$name/ fuzz/findings/$$name/corpus fuzz/corpus/$$name \
	    || failed="$$failed $$name"; \
	done; \
	if [ -n "$$failed" ]; then echo "findings in fuzz/findings/ from:$$failed"; exit 1; fi

# Installs into PREFIX (default /usr/local, or the prefix the build folder
# was configured with); DESTDIR stages the files elsewhere. Run as root: the
# install also creates the group lumacap and gives lumacap-capture, and only
# it, the capability to capture. The installed paths the programs look in are
# compiled in, so a PREFIX reconfigures the build folder first.
#
# The build is quiet: its output goes to $(BUILD)/install-build.log and is
# shown only when it fails. The install's file-by-file lines go to
# $(BUILD)/install.log; its summary (what went where, the group and the
# capability, what to do next) comes on standard error.
INSTALL_BUILD_LOG = $(BUILD)/install-build.log
INSTALL_LOG = $(BUILD)/install.log

install: deps
	@mkdir -p $(BUILD)
	@echo "Building Lumacap (the output goes to $(INSTALL_BUILD_LOG))..."
	@{ cmake -S . -B $(BUILD) -DLUMACAP_WERROR=ON $(CMAKE_FLAGS) $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX="$(PREFIX)") && \
	   cmake --build $(BUILD) -j $(JOBS); } > $(INSTALL_BUILD_LOG) 2>&1 || { \
	  cat $(INSTALL_BUILD_LOG); \
	  echo "make install: the build failed, so nothing was installed; its output is above and in $(INSTALL_BUILD_LOG)." >&2; \
	  exit 1; }
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)") > $(INSTALL_LOG) || { \
	  cat $(INSTALL_LOG); \
	  echo "make install: the install failed; its output is above and in $(INSTALL_LOG)." >&2; \
	  exit 1; }

# Removes what the last install from $(BUILD) put in place (give the same
# DESTDIR). The group lumacap stays.
uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/uninstall.cmake

# The Debian package, lumacap_VERSION_ARCH.deb in this folder, for
# `sudo apt install ./lumacap_*.deb`. Built in a folder of its own for the
# prefix /usr (the programs have their installed folders compiled in), with
# Debian's hardening flags, and stripped; cmake/package.cmake describes it.
# Only the programs are built (not the tests): the package's install builds
# nothing else.
DEB_BUILD ?= build-deb
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
DEB_CXXFLAGS = $(shell $(DEB_FLAGS) CPPFLAGS) $(shell $(DEB_FLAGS) CXXFLAGS)
DEB_LDFLAGS = $(shell $(DEB_FLAGS) LDFLAGS)

deb: deps
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DLUMACAP_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  -DCMAKE_CXX_FLAGS="$(DEB_CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(DEB_LDFLAGS)"
	cmake --build $(DEB_BUILD) -j $(JOBS) --target lumacap lumacap-cli lumacap-capture
	rm -f $(DEB_BUILD)/lumacap_*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	rm -f lumacap_*.deb
	cp $(DEB_BUILD)/lumacap_*.deb .
	@echo "Built $$(ls lumacap_*.deb): install it with sudo apt install ./$$(ls lumacap_*.deb)"

# Builds the package, checks it with lintian and appstreamcli, installs it on
# this machine, captures as a member of the group lumacap, then removes and
# purges it (tests/package/package_test.sh). Needs root; refuses to run
# where Lumacap is installed already.
test-deb: deb
	tests/package/package_test.sh ./lumacap_*.deb

clean:
	rm -rf build build-asan build-tsan build-fuzz $(DEB_BUILD) lumacap_*.deb
