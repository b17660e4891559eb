/*
 * Builds the headless panel and the on-disk patch library that the control tests run on. The panel
 * chains a fake plug-in link, a manager, a view client and a native view, with the root pane as
 * top pane. The library is constructed over a temporary folder that already holds a copy of the
 * golden dump.
 */
#include "tests/panel_controls/panel_controls_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

ControlsPanel::ControlsPanel()
{
    fixtureResources();
    writeCordImages();
    man = new CAUGuiMan(&link, nullptr, 0, 0);
    client = new CAUGuiViewClient(man);
    view.setClient(client);
    man->setCocoaWindow(view.handle());
    auto* background = new CAUGuiGraphic("panel_bg.png");
    man->addImage(background);
    eRect r(0, 0, 1010, 623);
    root = new CAUGuiPane(man, &r, background);
    man->addCtrl(root);
    man->setTopPane(root);
}

ControlsPanel::~ControlsPanel()
{
    // The view is a member and outlives this body, so it drops the client before the client is
    // deleted; the client, built on the manager, goes before it.
    view.setClient(nullptr);
    delete client;
    delete man;
}

void ControlsPanel::redrawAll()
{
    view.drawRect(CGRectMake(0, 0, 1010, 623));
    // The full draw covers pending damage, so the next tick starts from what is invalidated after
    // this.
    view.clearDamage();
}

void writeCordImages()
{
    const std::string& dir = fixtureResources();
    // Shared by the whole process: panels after the first reuse the images.
    static bool written = false;
    if (written)
        return;
    written = true;
    writeBandedPNG(dir + "/cableend.png", 14, 14, {0xFFC8A040});
    writeBandedPNG(dir + "/goldplug.png", 14, 14, {0xFFE0C060});
}

TemporaryLibrary::TemporaryLibrary()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/sorvelin-panel-library-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    folder_ = made ? made : "/tmp";
    root_ = folder_ + "/";
    const char* fixtures = std::getenv("SORVELIN_TEST_FIXTURES");
    std::ifstream in(std::string(fixtures ? fixtures : "tests/fixtures") +
                         "/patch_library/golden_dump.txt",
                     std::ios::binary);
    std::stringstream dump;
    dump << in.rdbuf();
    std::ofstream(root_ + "defaultLibrary", std::ios::binary) << dump.str();
    library_ = std::make_unique<QYXUKTMk7PatchLibrary>(root_, '/');
}

TemporaryLibrary::~TemporaryLibrary()
{
    // The library is destroyed while its folder still exists.
    library_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}
