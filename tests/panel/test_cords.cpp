// Patch cords worked with the mouse on the open editor: after every gesture
// the cords the panel links, the plug-in's cord parameters and the engine's
// routing must agree.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "DSP/synth_graph.h"
#include "instrument/parameter_table.h"
#include "panel/PanelLayout.h"
#include "panel/Sorvelin_Cable.h"
#include "tests/panel/panel_fixture.h"

namespace {

using panel_layout::JackSpec;
using panel_layout::kJackBoth;
using panel_layout::kJackCount;
using panel_layout::kJacks;

int jackNumber(const std::string& code)
{
    for (std::size_t i = 0; i < kJackCount; ++i)
        if (code == kJacks[i].id)
            return int(i) + 1;
    ADD_FAILURE() << "no jack " << code;
    return 1;
}

const JackSpec& jackSpec(const std::string& code)
{
    return kJacks[jackNumber(code) - 1];
}

class MouseCords : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        openEditor();
        idle();
    }
    Sorvelin_Cable* jack(const JackSpec& j)
    {
        return dynamic_cast<Sorvelin_Cable*>(man()->findCtrl(unsigned(j.parameter)));
    }
    int cordValue(const JackSpec& j) { return int(std::lround(plugin->getParameter(j.parameter) * 1000.0f)); }
    // A cord as a patch load or the host makes it: `into` takes `from`.
    void hostCord(const std::string& into, const std::string& from)
    {
        plugin->setParameter(jackSpec(into).parameter, jackNumber(from) / 1000.0f);
        idle();
    }
    Point centre(const std::string& code) { return Point{short(jackSpec(code).y + 7), short(jackSpec(code).x + 7)}; }
    // Press on a jack, drag, release on another jack or ("") on empty panel.
    void drag(const std::string& from, const std::string& to)
    {
        const Point a = centre(from);
        const Point b = to.empty() ? Point{250, 500} : centre(to);
        headless()->pressAt(a.h, a.v);
        headless()->dragTo(b.h, b.v);
        headless()->releaseAt(b.h, b.v);
        idle();
    }

    // Every cord value is a link on the panel and a route in the engine, and
    // every link on the panel is a cord value; "" when all agree.
    std::string disagreements()
    {
        std::ostringstream out;
        synth_graph& g = plugin->voiceGraph(0);
        const int n = int(kJackCount);
        // The engine's jack behind a panel jack's parameter (two inputs are
        // drawn in the other's place).
        const auto engineJack = [](const JackSpec& j) { return cablemap[j.parameter - kFirstCordParameter + 1]; };
        std::vector<bool> fedFromBoth(n, false);
        for (int i = 0; i < n; ++i) {
            const int v = cordValue(kJacks[i]);
            if (v >= 1 && v <= n && kJacks[i].type == kJackBoth && kJacks[v - 1].type == kJackBoth)
                fedFromBoth[v - 1] = true;
        }
        for (int i = 0; i < n; ++i) {
            const JackSpec& J = kJacks[i];
            const int v = cordValue(J);
            ukt_signal* s = g.find_signal_by_id(g.signals, engineJack(J));
            if (v >= 1 && v <= n) {
                const JackSpec& S = kJacks[v - 1];
                if (!jack(J)->isItConnected(jack(S)) || !jack(S)->isItConnected(jack(J)))
                    out << J.id << " takes " << S.id << " but the panel has no cord; ";
                // Between two bidirectional jacks the engine makes the named one read the other.
                const bool reversed = J.type == kJackBoth && S.type == kJackBoth;
                ukt_signal* in = reversed ? g.find_signal_by_id(g.signals, engineJack(S)) : s;
                output_socket* o = g.find_unconnected_socket(reversed ? engineJack(J) : cablemap[v]);
                // The multiple's jacks are one junction: a cord between two routes nothing.
                const auto multiple = [](const JackSpec& j) { return std::string(j.id).rfind("mlt", 0) == 0; };
                if (multiple(J) && multiple(S)) {
                    if (in && in->source != in->default_source)
                        out << J.id << " takes " << S.id << " but the engine feeds the multiple into itself; ";
                } else if (in && o && (in->source != o->module || in->selector != o->selector)) {
                    out << J.id << " takes " << S.id << " but the engine does not route it; ";
                }
            } else if (s && !fedFromBoth[i] && s->source != s->default_source) {
                out << J.id << " has no cord but the engine routes it; ";
            }
            for (int k = 0; k < n; ++k)
                if (k != i && jack(J)->isItConnected(jack(kJacks[k])) && v != k + 1 && cordValue(kJacks[k]) != i + 1)
                    out << "panel cord " << J.id << "-" << kJacks[k].id << " without a value; ";
        }
        return out.str();
    }
};

}  // namespace

// Unplugging one end of a cord tells the plug-in only about the jack that
// loses its source: the jack that fed it keeps its other cords (an insert
// output told 0 drops every cord it feeds). Between two multiples both ends
// are told.
TEST_F(MouseCords, UnpluggingOneCordKeepsTheOthersOfItsSource)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> cords;  // (into, from) made by the host
        const char* dragFrom;
        const char* dragTo;  // "" for empty panel
    };
    const Case cases[] = {
        {"one of two cords pulled off the VCF insert output",
         {{"pl34", "pl69"}, {"pl28", "pl69"}}, "pl34", ""},
        {"one of two cords of the VCA insert output replaced by a new one",
         {{"pl34", "pl70"}, {"pl28", "pl70"}}, "pl53", "pl34"},
        {"a cord of the VCF insert output pulled off and dropped on an output",
         {{"pl34", "pl69"}, {"pl28", "pl69"}}, "pl34", "pl53"},
        {"a cord between two multiples pulled off",
         {{"mlt2", "mlt1"}}, "mlt1", ""},
        {"a cord between two multiples moved to a third",
         {{"mlt2", "mlt1"}}, "mlt1", "mlt3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [into, from] : c.cords)
            hostCord(into, from);
        ASSERT_EQ(disagreements(), "");
        drag(c.dragFrom, c.dragTo);
        EXPECT_EQ(disagreements(), "");
        for (auto [into, from] : c.cords)
            if (std::string(into) != c.dragFrom && std::string(from) != c.dragFrom &&
                std::string(into) != c.dragTo) {
                EXPECT_EQ(cordValue(jackSpec(into)), jackNumber(from)) << into << " kept its cord";
            }
        for (const JackSpec& j : kJacks)
            plugin->setParameter(j.parameter, 0.0f);
        idle();
    }
}

// The host writes a cord value while the mouse carries a cord: where the
// cord lands, the input keeps only the new one.
TEST_F(MouseCords, AnInputGivenACordMidGestureKeepsOnlyTheOneDropped)
{
    struct Case {
        const char* name;
        const char* cordBefore;  // source of pl34 before the press, "" for none
        const char* pressOn;
        const char* hostSource;  // what the host plugs into pl34 mid-gesture
        const char* dropOn;
    };
    const Case cases[] = {
        {"carried off an output, dropped on another", "pl69", "pl69", "pl69", "pl53"},
        {"a new cord from the input", "", "pl34", "pl65", "pl53"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.cordBefore)
            hostCord("pl34", c.cordBefore);
        const Point a = centre(c.pressOn), b = centre(c.dropOn);
        headless()->pressAt(a.h, a.v);
        headless()->dragTo(600, 450);
        idle();
        hostCord("pl34", c.hostSource);
        headless()->dragTo(b.h, b.v);
        headless()->releaseAt(b.h, b.v);
        idle();
        EXPECT_EQ(cordValue(jackSpec("pl34")), jackNumber(c.dropOn));
        EXPECT_EQ(jack(jackSpec("pl34"))->connectionCount(), 1);
        EXPECT_EQ(disagreements(), "");
        for (const JackSpec& j : kJacks)
            plugin->setParameter(j.parameter, 0.0f);
        idle();
    }
}
