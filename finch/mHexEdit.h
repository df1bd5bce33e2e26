#pragma once
// Start-up module of the card writer, and the frame last sent.

#include "common/CardCodec.h"

#include <cstdint>
#include <vector>

namespace finch {
struct Edition;
}

namespace mHexEdit {

// The last frame text built by a send and the bytes parsed from it; every
// send overwrites both.
extern carddesk::FrameText LastFrameText;
extern std::vector<std::uint8_t> LastFrameBytes;

// Our serial component is a library linked into the program, so there is
// nothing to install: Main shows frmMain (after its load handler, which may
// end a second instance) and runs the program. Returns the exit code.
int Main(int &argc, char **argv, const finch::Edition &edition);

}  // namespace mHexEdit
