#pragma once

class QYXTextEditor;

// How a text editor reports Return, Tab and Escape to the dialog that owns
// it. 0 means handled; -9874 leaves the key alone.
class QYXTextEditHandler {
public:
    virtual int returnPressed(QYXTextEditor*) { return 0; }
    // shift: 0x200 when Shift was held, else 0.
    virtual int tabPressed(QYXTextEditor*, int /*shift*/) { return 0; }
    virtual int escPressed(QYXTextEditor*) { return 0; }

protected:
    ~QYXTextEditHandler() = default;
};
