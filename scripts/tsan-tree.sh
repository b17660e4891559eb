# Sourced by the CI steps that build in the ThreadSanitizer tree, so that
# they all configure it the same way. Needs ROOT, TSAN_BUILD_DIR and JOBS.
# Line tables only (-g1), as in the other CI trees: enough for the reports'
# stacks; -O1, which ThreadSanitizer's documentation suggests and which
# compiles faster than -O2. The engine's two kernel files at -Og: lane_kernels.cpp
# 54 -> 31 CPU-seconds, the same instrumentation.
configure_tsan_tree() {
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S "$ROOT" -B "$TSAN_BUILD_DIR" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DSORVELIN_SANITIZE=thread -DSORVELIN_KERNEL_COMPILE_OPTIONS=-Og >/dev/null
}

# build_in_tsan_tree TARGET...: configures the tree and builds the targets.
# The CI steps run side by side, so they take turns: one build in the tree
# at a time.
build_in_tsan_tree() {
  mkdir -p "$(dirname "$TSAN_BUILD_DIR")"
  (
    flock 9
    configure_tsan_tree
    cmake --build "$TSAN_BUILD_DIR" -j "${JOBS:-$(nproc)}" --target "$@"
  ) 9>"$TSAN_BUILD_DIR.lock"
}
