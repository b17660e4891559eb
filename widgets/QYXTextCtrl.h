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

    void draw(CGContextRef ctx, unsigned int height) override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;

private:
    std::string text_;
    bool hasText_ = false;
    int size_ = 10;
};
