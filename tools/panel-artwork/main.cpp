// panel-artwork: draws every image of the front panel and its dialogs into a
// resources folder, or checks that a folder holds them all at their sizes.
//
//   panel-artwork <folder>          draw
//   panel-artwork --check <folder>  exit 1 when an image is missing or mis-sized

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "panel/PanelLayout.h"
#include "tools/panel-artwork/board.h"
#include "tools/panel-artwork/parts.h"

namespace {

int check(const std::string& folder)
{
    int failures = 0;
    for (const panel_layout::ImageSpec& spec : panel_layout::kImages) {
        const std::string path = folder + "/" + spec.name;
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "panel-artwork: missing or unreadable image %s\n", path.c_str());
            ++failures;
        } else if (cairo_image_surface_get_width(s) != spec.width ||
                   cairo_image_surface_get_height(s) != spec.height) {
            std::fprintf(stderr, "panel-artwork: %s is %dx%d, the panel draws it at %dx%d\n", path.c_str(),
                         cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), spec.width,
                         spec.height);
            ++failures;
        }
        cairo_surface_destroy(s);
    }
    return failures ? 1 : 0;
}

// The labels are set in DejaVu Sans Condensed. Without it fontconfig hands
// out the regular width, and the board's labels no longer fit: say which font
// is missing rather than which label failed.
bool haveCondensedFont()
{
    artwork::Canvas canvas(8, 8);
    const std::string sample = "FREQUENCY";
    return canvas.textWidth(sample, 10, true, true) < 0.95 * canvas.textWidth(sample, 10, true, false);
}

int draw(const std::string& folder)
{
    if (!haveCondensedFont()) {
        std::fprintf(stderr, "panel-artwork: the font \"DejaVu Sans Condensed\" is not installed (Debian: "
                             "fonts-dejavu-extra); the panel's labels are set in it\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int failures = 0;
    for (const panel_layout::ImageSpec& spec : panel_layout::kImages) {
        artwork::Canvas canvas(spec.width, spec.height);
        const std::string name = spec.name;
        if (name == "Stereo-Stereo-Board1.2.0.png") {
            // A label that cannot be printed fails the build: the panel must
            // name every jack and control.
            const std::vector<std::string> problems = artwork::drawBoard(canvas);
            for (const std::string& p : problems)
                std::fprintf(stderr, "panel-artwork: board: %s\n", p.c_str());
            if (!problems.empty()) {
                ++failures;
                continue;
            }
        } else if (!artwork::drawPart(name, canvas)) {
            std::fprintf(stderr, "panel-artwork: no drawing for %s\n", spec.name);
            ++failures;
            continue;
        }
        // Written under a temporary name first, so a failed run leaves no half image.
        const std::string path = folder + "/" + name;
        const std::string temporary = path + ".tmp";
        if (!canvas.writePNG(temporary) || std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "panel-artwork: cannot write %s\n", path.c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: panel-artwork <folder> | panel-artwork --check <folder>\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0)
        return check(argv[2]);
    // An option it does not know is not a folder to draw into ("./-x" is).
    if (argc == 2 && argv[1][0] != '-')
        return draw(argv[1]);
    std::fputs(usage, stderr);
    return 2;
}
