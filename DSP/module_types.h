#pragma once

#include "ukt_signal.h"

// What a record's type number decides besides its object: whether it is a
// generator and which callbacks fill the voice's tables (null when absent).
struct module_type_info {
    bool generator = false;
    set_fn set = nullptr;
    process_fn process = nullptr;
    generate_fn generate = nullptr;
};

module_type_info module_type_callbacks(int type);

// Brings the moving state of a module object made for a record of `type`
// back to rest, as when it was made, keeping its settings (null is
// ignored). What a module derives from its CV sum alone (VCA gains, the
// VCOs' and filter's frequencies, the keyboard CV's LFO input) follows the
// record's set callback instead.
void clear_module_state(int type, void* object);

// Deletes a module object made for a record of `type` (null is ignored).
void delete_module_object(int type, void* object);
