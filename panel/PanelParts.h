#pragma once

// The panel's own control kinds that the construction creates by name: the
// patch-cord jacks, the on-screen keyboard and the patch and voices menus.

#include <cstdint>

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "instrument/note_tables.h"

class QYXUKTMk7PatchLibrary;

// A jack (registers itself with the manager's cable registry); type 1 in, 2 out, 3 both.
CAUGuiCtrl* makeJack(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect, CAUGuiResolution resolution,
                     CAUGuiGraphic* cableEnd, CAUGuiGraphic* plug, long id, int type);
// The keyboard over rect showing noteIsOn, playing notes lowest..highest.
CAUGuiCtrl* makeKeyboard(CAUGuiMan* manager, eRect* rect, const NoteEntry* noteIsOn, int highest, int lowest);
// Kind 2 the group menu, 1 the category menu, 0 the patch menu.
CAUGuiCtrl* makePatchMenu(CAUGuiMan* manager, eRect* rect, QYXUKTMk7PatchLibrary* library, int kind);
CAUGuiCtrl* makeVoicesMenu(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect);
