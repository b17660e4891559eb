// make-demo-midi: writes the pieces of this project as Standard MIDI Files.
//   make-demo-midi demo OUT.mid            the demonstration piece
//   make-demo-midi chords SECONDS OUT.mid  nine-note chords for SECONDS

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/make-demo-midi/smf_writer.h"

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "demo" && argc == 3)
        return demoPiece().write(argv[2]) ? 0 : 1;
    if (mode == "chords" && argc == 4) {
        double seconds = std::atof(argv[2]);
        if (seconds > 0)
            return chordSequence(seconds).write(argv[3]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: make-demo-midi demo OUT.mid\n       make-demo-midi chords SECONDS OUT.mid\n");
    return 2;
}
