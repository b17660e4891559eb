#pragma once

// The about box: a picture with eleven lines of credits, version and
// notices; the next click closes it.

#include "widgets/QYXInternalPopup.h"

class QYXTextCtrl;

class QYXAboutBox : public QYXInternalPopup {
public:
    static constexpr int kLineCount = 11;

    QYXAboutBox(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent);
    ~QYXAboutBox() override;

    int mouseUp(Point* point, bool cmd, bool shift) override;
    int keyDown(EventRef event) override;

    QYXTextCtrl* line(int index) const { return index >= 0 && index < kLineCount ? lines_[index] : nullptr; }

private:
    void closeBox();

    QYXTextCtrl* lines_[kLineCount] = {};
};
