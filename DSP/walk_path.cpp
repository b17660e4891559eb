// Which path voices evaluate their recorded walks on.
#include "compiled_walk.h"

#include <cstdlib>
#include <cstring>

#include "ukt_signal.h"

namespace {
// The match is exact and case-sensitive, so an unset variable, "Replay" or an unknown word gives
// lanes.
walk_path path_from_environment()
{
    const char* v = std::getenv("SORVELIN_ENGINE_PATH");
    if (v && std::strcmp(v, "replay") == 0)
        return walk_path::replay;
    if (v && std::strcmp(v, "compiled") == 0)
        return walk_path::compiled;
    return walk_path::lanes;
}

// The environment is read once, during static initialization; later changes to the variable have
// no effect, and only set_walk_path switches the path.
walk_path chosen_path = path_from_environment();
}  // namespace

walk_path current_walk_path() { return chosen_path; }
void set_walk_path(walk_path path)
{
    chosen_path = path;
    // Counts each call, even one that sets the path already in use.
    signal_routing_changes.fetch_add(1, std::memory_order_relaxed);
}

const char* walk_path_name(walk_path path)
{
    switch (path) {
    case walk_path::replay: return "replay";
    case walk_path::compiled: return "compiled";
    default: return "lanes";
    }
}
