#pragma once

// The editor view object of the VST build: the shared panel view on a link
// onto the VST instrument. Its constructor makes the native view and,
// through it, the whole panel.

#include "panel/Sorvelin_PanelView.h"

class Sorvelin_VST;

class Sorvelin_VSTView : public Sorvelin_PanelView {
public:
    // Builds the native view and, through it, the whole panel; writes the
    // editor size into width and height.
    Sorvelin_VSTView(Sorvelin_VST* plugin, void* parent, int* width, int* height);
    ~Sorvelin_VSTView() override;

    // A normalised value from the host or the instrument for the control bound
    // to index: shown, never sent back. Editor thread only.
    void applyHostValue(int index, float value);

    Sorvelin_VST* getPlugin() const { return plugin_; }

protected:
    CAUGuiPluginLink* makePluginLink() override;
    void showCurrentValues() override;

private:
    Sorvelin_VST* plugin_;
};

// Native glue: makes the native view for parent, lets it build the panel
// (buildPanel(0, 0, itself)) and keeps it in the view object; returns parent.
void* getSystemWindowElement(Sorvelin_PanelView* view, void* parent, bool);
// Takes the native view out of its parent window and releases it.
void releaseSystemWindowElement(Sorvelin_PanelView* view, void*, bool);
