# The two entry points of README.md: `make run` and `make test`. Both install what is
# missing first.
JOBS ?= $(shell nproc)
CMAKE_COMMON := -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
# The end-to-end tests build the widget again with another compiled-in configuration; these
# let the compiler cache serve every object but the configuration's from the first build.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test deps build-release build-test fuzz bench format deb deb-check

deps:
	bash scripts/install-deps.sh
	@if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; fi

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF $(CMAKE_COMMON)
	cmake --build build/release -j$(JOBS) --target velmora_widget

build-test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_E2E_HOOKS=ON $(CMAKE_COMMON)
	cmake --build build/test -j$(JOBS)

run: build-release
	bash scripts/run-widget.sh build/release/velmora_widget

test: build-test build-release
	bash scripts/test-all.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
	npx prettier --write app tests/page

fuzz: deps
	bash scripts/fuzz.sh

bench: build-release
	bash scripts/bench.sh

# The Debian package, for distributions: the package manager updates it, so its build leaves
# the self-updater out. Debian's own compiler and linker hardening flags apply.
DEB_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	bash scripts/install-deps.sh --build-only
	cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
	  -DVELMORA_SELF_UPDATE=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS="$$($(DEB_BUILDFLAGS) CFLAGS) $$($(DEB_BUILDFLAGS) CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_BUILDFLAGS) CXXFLAGS) $$($(DEB_BUILDFLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_BUILDFLAGS) LDFLAGS)" \
	  $(if $(shell command -v ccache),$(CMAKE_COMMON))
	cmake --build build/deb -j$(JOBS)
	cd build/deb && cpack -G DEB
	@ls build/deb/velmora-widget_*.deb

# Installs that package in a clean Debian root and starts it there (a few minutes).
deb-check: deb
	bash scripts/install-deps.sh --deb-check
	bash tests/e2e/deb_install_test.sh "$$(ls -t build/deb/velmora-widget_*.deb | head -n1)"
