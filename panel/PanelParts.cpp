/*
 * Creates the jack, keyboard, patch menu and voices menu controls, handing each back as a plain
 * CAUGuiCtrl pointer, so the calling code depends on none of the concrete classes.
 */
#include "panel/PanelParts.h"

#include "CAUGui/CAUGuiMan.h"
#include "panel/PatchMenu.h"
#include "panel/Sorvelin_Cable.h"
#include "panel/Sorvelin_Keyboard.h"
#include "panel/VoicesMenu.h"

CAUGuiCtrl* makeJack(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect, CAUGuiResolution resolution,
                     CAUGuiGraphic* cableEnd, CAUGuiGraphic* plug, long id, int type)
{
    return new Sorvelin_Cable(manager, parameter, rect, resolution, cableEnd, plug, id, type);
}

CAUGuiCtrl* makeKeyboard(CAUGuiMan* manager, eRect* rect, const NoteEntry* noteIsOn, int highest, int lowest)
{
    auto* keyboard = new Sorvelin_Keyboard(manager, rect, noteIsOn);
    // The constructor takes no range, so it is set before the keyboard is returned; the highest
    // note goes first.
    keyboard->SetMaxMinNote(highest, lowest);
    return keyboard;
}

CAUGuiCtrl* makePatchMenu(CAUGuiMan* manager, eRect* rect, QYXUKTMk7PatchLibrary* library, int kind)
{
    return new PatchMenu(manager, rect, library, kind);
}

CAUGuiCtrl* makeVoicesMenu(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect)
{
    return new VoicesMenu(manager, parameter, rect);
}
