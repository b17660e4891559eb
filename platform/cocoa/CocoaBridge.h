#pragma once

// The bridge functions through which the panel uses its native view without
// knowing its class. `view` is the handle of a NativeHostView (its handle());
// a null view makes every call do nothing (and return -1 or the shared
// buffer). Text is Mac Roman.

#include <string>
#include <vector>

#include "platform/cocoa/NativeHostView.h"

// Ask the view to redraw r (view coordinates, y up); nothing while the view
// is inside its own drawing pass.
void invalidateCocoaNSViewRect(void* view, CGRect* r);

// Slot -1: the first free of the 40 slots gets a hidden field over `frame`
// (multi-line when taller than 50 points) holding text; -1 when all are
// taken. A slot 0..39: its text is replaced (frame unchanged). Any other slot
// is returned unchanged and nothing happens.
int buildNSTextField(void* view, int slot, const char* text, CGRect frame);

// Show: move to frame, show, focus. Hide: unfocus and hide. Slots outside
// 0..39 and empty slots: nothing.
void showNSTextField(bool show, void* view, int slot, CGRect frame);

// The slot's text in one buffer of 5000 bytes shared by all calls (at most
// 4999 characters, terminated); a slot without field leaves it unchanged.
char* getTextNSTextField(void* view, int slot);
// The slot's whole text (Mac Roman), however long; false, text unchanged, when
// there is no view or no field in the slot.
// exact, when given: false when a typed character has no Mac Roman form
// (it reads as '?').
bool readNSTextField(void* view, int slot, std::string& text, bool* exact = nullptr);

// Slot -1: the first free of slots 3..19, or -1 when none is free. Builds a
// menu with one item per string ("---..." gives a separator, still counted).
int buildPopupMenu(void* view, int slot, const std::vector<std::string>& strings);

// Pops up slot's menu at the press that started it and returns when it
// closes; a choice calls menu->itemSelected(index) once.
void showPopupMenu(NativeMenuTarget* menu, void* view, int slot, Point where);

void setPopupMenuItemState(void* view, int slot, int item, int on);

// The preferences menu: as showPopupMenu, for the editor's own menu target.
void showPopupMenu1(NativeMenuTarget* editorView, void* view, int slot, Point where);

// File panels, shown over the view last pressed in (the desktop's panel, or
// the view's own when the desktop has none). On OK the chosen path (raw
// bytes) and its terminator are copied into dst and 1 is returned. A path
// that needs more than len bytes is refused with an alert and 0 is returned;
// on Cancel or refusal dst is untouched. The save panel does not ask before
// an existing file is chosen: the caller asks.
int getSaveFilename(char* dst, int len);
int getImportFilename(char* dst, int len);

// Modal alerts (UTF-8 texts): true when OK was pressed.
bool getOKCancelForMessage(const char* message, const char* detail);
bool getOKForMessage(const char* message, const char* detail);
