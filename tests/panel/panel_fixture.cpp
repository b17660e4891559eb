/*
 * Gives each panel test a new plug-in instance, while the data folder and the environment
 * variables pointing to it are shared by the whole suite. The host callback writes into one
 * process-wide record, which SetUp clears before it constructs the plug-in, so calls made during
 * construction are counted too.
 */
#include "tests/panel/panel_fixture.h"

std::string PanelTest::dataDir;

HostRecord& hostRecord()
{
    static HostRecord record;
    return record;
}

VstIntPtr panelTestHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (opcode == audioMasterVersion)
        return 2400;
    if (opcode == audioMasterUpdateDisplay)
        ++hostRecord().displayUpdates;
    if (opcode == audioMasterAutomate) {
        hostRecord().automated.emplace_back(index, opt);
        if (hostRecord().onAutomate)
            hostRecord().onAutomate(index);
    }
    return 0;
}

void PanelTest::SetUpTestSuite()
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a literal.
    char pattern[] = "/tmp/sorvelin-panel-data-XXXXXX";
    dataDir = ::mkdtemp(pattern);
    dataDir += "/";
    ::setenv("SORVELIN_DATA_DIR", dataDir.c_str(), 1);
    ::setenv("SORVELIN_RESOURCES_DIR", SORVELIN_PANEL_RESOURCES, 1);
}

void PanelTest::TearDownTestSuite()
{
    std::error_code ignored;
    std::filesystem::remove_all(dataDir, ignored);
}

void PanelTest::SetUp()
{
    hostRecord().automated.clear();
    hostRecord().displayUpdates = 0;
    plugin = std::make_unique<Sorvelin_VSTEdit>(panelTestHost);
}

void PanelTest::TearDown()
{
    plugin.reset();
}

void PanelTest::openEditor()
{
    ASSERT_EQ(dispatch(effEditOpen), 1);
    ASSERT_NE(view(), nullptr);
    ASSERT_NE(man(), nullptr);
    ASSERT_NE(headless(), nullptr);
}

void PanelTest::redrawAll()
{
    headless()->drawRect(CGRectMake(0, 0, 1010, 623));
    headless()->clearDamage();
}
