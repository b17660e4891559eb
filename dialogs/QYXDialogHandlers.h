#pragma once

// The one-method result interfaces through which the in-panel dialogs report
// to their owner. The owner reads the result from the dialog during the call.

class QYXSaveAsInternal;
class QYXMidiBeatInternal;
class QYXLoadMidiMapInternal;
class QYXTuningsInternal;
class QYXSaveMidiMapInternal;

class QYXSaveAsHandler {
public:
    virtual void saveAsDialogClosed(QYXSaveAsInternal*) {}

protected:
    ~QYXSaveAsHandler() = default;
};

class QYXMidiBeatHandler {
public:
    virtual void midiBeatDialogClosed(QYXMidiBeatInternal*) {}

protected:
    ~QYXMidiBeatHandler() = default;
};

class QYXLoadMidiMapHandler {
public:
    virtual void loadMidiMapDialogClosed(QYXLoadMidiMapInternal*) {}

protected:
    ~QYXLoadMidiMapHandler() = default;
};

class QYXTuningsHandler {
public:
    virtual void tuningsDialogClosed(QYXTuningsInternal*) {}

protected:
    ~QYXTuningsHandler() = default;
};

class QYXSaveMidiMapHandler {
public:
    virtual void saveMidiMapDialogClosed(QYXSaveMidiMapInternal*) {}

protected:
    ~QYXSaveMidiMapHandler() = default;
};

class QYXRenameInternal;
class QYXNewGroupInternal;

// Reported by the nested dialogs to the dialog that opened them.
class QYXRenameHandler {
public:
    virtual void renameDialogClosed(QYXRenameInternal*) {}

protected:
    ~QYXRenameHandler() = default;
};

class QYXNewGroupHandler {
public:
    virtual void newGroupDialogClosed(QYXNewGroupInternal*) {}

protected:
    ~QYXNewGroupHandler() = default;
};
