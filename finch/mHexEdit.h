#pragma once
// Start-up module of the card writer.

namespace finch {
struct Edition;
}

namespace mHexEdit {

// Our serial component is a library linked into the program, so there is
// nothing to install: Main shows frmMain (after its load handler, which may
// end a second instance) and runs the program. Returns the exit code.
int Main(int &argc, char **argv, const finch::Edition &edition);

}  // namespace mHexEdit
