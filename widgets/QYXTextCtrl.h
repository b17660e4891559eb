#pragma once

// A static label of the dialogs: white Geneva text from the left edge of its
// rectangle with the baseline on the bottom edge. Presses and releases on it
// reach its parent as releases.

#include <string>

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class QYXTextCtrl : public CAUGuiCtrl {
public:
    QYXTextCtrl(CAUGuiMan* manager, eRect* rect);
    // The form with an image: the label draws no image, it is accepted for callers.
    QYXTextCtrl(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background);

    // Keeps a copy of text and redraws.
    void setText(const char* text);
    const std::string& getText() const { return text_; }
    void setSize(int points) { size_ = points; }
    int getSize() const { return size_; }
    // Text wider than pixels is drawn condensed to that width (down to 80 %),
    // so that a label set in a wider face than its layout was made for stops
    // short of the field beside it. 0: drawn as it comes.
    void setFitWidth(int pixels) { fitWidth_ = pixels; }
    int getFitWidth() const { return fitWidth_; }

    void draw(CGContextRef ctx, unsigned int height) override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;

private:
    std::string text_;
    bool hasText_ = false;
    int size_ = 10;
    int fitWidth_ = 0;
};
