#pragma once

// The voices plate: the number of voices, bound to its parameter. The menu
// offers every value of the parameter as the voice count it plays ("1" to
// "9" for values 0 to 8).

#include "widgets/QYXMenuBase.h"

class VoicesMenu : public QYXMenuBase {
public:
    VoicesMenu(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect);
    ~VoicesMenu() override;

    void draw(CGContextRef context, unsigned int height) override;
    int mouseDown(Point* p, bool command, bool shift) override;
    int mouseTrack(Point* p, bool command, bool shift) override;
    int mouseUp(Point* p, bool command, bool shift) override;
    // A user choice: shown and sent.
    void setCtrlValue(int v) override;
    // A value from the host (parameter units): shown, never sent.
    void setCtrlValue(float v) override;
    // Item k selects the k-th value; items beyond the menu are ignored.
    void itemSelected(int index) override;

    void buildMenu();
    void DrawContents(CGContextRef context, Rect* rect, unsigned int height);
    void DrawPlate(CGContextRef context, unsigned int height);
    void SetTextColor(CGContextRef context);
    void SetPlateColor(CGContextRef context);

    int getCurrentValue() const { return currentValue; }
    int getMenuSlot() const { return menuSlot; }
    int getItemCount() const { return itemCount; }

private:
    short currentValue = 0;
    int minValue = 0;
    int maxValue = 0;
    int itemCount = 0;
    int menuSlot = -1;
};
