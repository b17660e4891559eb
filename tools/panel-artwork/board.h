#pragma once

#include <string>
#include <vector>

#include "tools/panel-artwork/artwork_canvas.h"

namespace artwork {

// The front panel board, 1010 x 623: module sections with their titles,
// slider slots with scales and legends, switch slots, jack sockets with their
// names, the header strip and the keyboard. Returns what is wrong with the
// print: every label that found no place, every jack, legended control or
// button without its label (empty when the board is complete).
std::vector<std::string> drawBoard(Canvas& c);

// The keyboard picture in the rectangle the keyboard control covers.
void drawKeyboard(Canvas& c, int x, int y, int width, int height, int lowest, int highest);

}  // namespace artwork
