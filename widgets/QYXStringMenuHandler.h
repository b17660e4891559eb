#pragma once

class QYXStringMenu;

// Told once of each valid choice, after it has been stored; the owner reads
// the menu's getSelected().
class QYXStringMenuHandler {
public:
    virtual void menuSelected(QYXStringMenu*) {}

protected:
    ~QYXStringMenuHandler() = default;
};
