#include "VSTSpecific/Sorvelin_VSTEdit.h"

#include <new>

#include "VSTSpecific/Sorvelin_Window.h"
#include "VSTSpecific/vst_build_settings.h"

Sorvelin_VSTEdit::Sorvelin_VSTEdit(audioMasterCallback audioMaster) : Sorvelin_VST(audioMaster)
{
    setUniqueID(static_cast<VstInt32>(fourcc(vst_build::kHostUniqueID)));
    if (!new (std::nothrow) Sorvelin_Window(this))  // registers itself as the editor
        outOfMemory = true;
}

Sorvelin_VSTEdit::~Sorvelin_VSTEdit()
{
    // The editor goes while the instrument it edits still exists: closing it
    // cancels an open dialog, and a Cancel reads the library back.
    delete editor;
    editor = nullptr;
}

void Sorvelin_VSTEdit::setParameter(VstInt32 index, float value)
{
    Sorvelin_VST::setParameter(index, value);
    // The panel shows what the engine took: a switch the host left between
    // positions shows the one that plays.
    if (editor)
        static_cast<Sorvelin_Window*>(editor)->setParameter(index, getParameter(index));
}

void Sorvelin_VSTEdit::onParameterChanged(int id, float hostValue, bool tellHost)
{
    Sorvelin_VST::onParameterChanged(id, hostValue, tellHost);
    if (editor)
        static_cast<Sorvelin_Window*>(editor)->setParameter(id, hostValue);
}
