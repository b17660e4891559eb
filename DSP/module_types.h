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

// Deletes a module object made for a record of `type` (null is ignored).
void delete_module_object(int type, void* object);
