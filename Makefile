# Front door for the build: every target configures build/ through CMake.
BUILD ?= build
SAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure test test-sanitize test-cluster demo bench clean fuzz install

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/deps.sh

# $(call configure_build,dir,arguments): configures dir afresh when it has no build yet or was
# configured with other arguments (its last ones are kept in dir/.configure-args), so that a
# changed CMAKE_FLAGS or BUILD_TYPE takes effect and a dropped flag leaves no cached value.
define configure_build
	@args='-G Ninja $(2)'; \
	if [ ! -f $(1)/build.ninja ] || [ "$$(cat $(1)/.configure-args 2>/dev/null)" != "$$args" ]; then \
	  cmake --fresh -S . -B $(1) $$args && echo "$$args" > $(1)/.configure-args; \
	fi
endef

configure: deps
	$(call configure_build,$(BUILD),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS))

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-sanitize: deps
	$(call configure_build,$(SAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DVARNELLE_SANITIZE=ON)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The cluster rig: a GlusterFS volume mounted by two network namespaces standing for two
# machines (root, /dev/fuse and network namespaces; it says why not where they are missing).
test-cluster: all
	@scripts/cluster_deps.sh
	@tests/cluster/cluster_rig.sh $(BUILD)

demo: all
	@scripts/demo.sh $(BUILD)

bench: all
	@scripts/bench.sh $(BUILD)

fuzz: deps
	@scripts/fuzz.sh $(if $(FUZZ_SECONDS),-t $(FUZZ_SECONDS))

# install: the file lists are in scripts/install.sh
install: all
	@PREFIX='$(PREFIX)' DESTDIR='$(DESTDIR)' scripts/install.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $${FUZZ_BUILD:-build-fuzz}
