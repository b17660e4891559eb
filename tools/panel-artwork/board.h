#pragma once

#include "tools/panel-artwork/artwork_canvas.h"

namespace artwork {

// The front panel board, 1010 x 623: module sections with their titles,
// slider slots with scales and legends, switch slots, jack sockets with their
// names, the header strip and the keyboard.
void drawBoard(Canvas& c);

// The keyboard picture in the rectangle the keyboard control covers.
void drawKeyboard(Canvas& c, int x, int y, int width, int height, int lowest, int highest);

}  // namespace artwork
