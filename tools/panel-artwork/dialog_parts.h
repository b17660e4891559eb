#pragma once

#include <string>

#include "tools/panel-artwork/artwork_canvas.h"

namespace artwork {

// Draws an image of the in-panel dialogs' own (the string menus' plate
// pieces) into c; false for a name it does not know.
bool drawDialogPart(const std::string& name, Canvas& c);

}  // namespace artwork
