/*
 * Passes the constructor arguments, with or without a parameter, straight on to the control base.
 */
#include "widgets/QYXMenuBase.h"

QYXMenuBase::QYXMenuBase(CAUGuiMan* manager, eRect* rect) : CAUGuiCtrl(manager, rect) {}

QYXMenuBase::QYXMenuBase(CAUGuiMan* manager, CAAUParameter& param, eRect* rect,
                         CAUGuiResolution resolution)
    : CAUGuiCtrl(manager, param, rect, resolution)
{
}
