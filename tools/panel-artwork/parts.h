#pragma once

#include <string>

#include "tools/panel-artwork/artwork_canvas.h"

namespace artwork {

// Draws the image `name` (anything but the board) into c, which has the
// image's size; false for a name it does not know.
bool drawPart(const std::string& name, Canvas& c);

}  // namespace artwork
