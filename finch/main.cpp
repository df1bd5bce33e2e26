// One source, two programs: the build picks the edition.
#include "finch/logic/Edition.h"
#include "finch/mHexEdit.h"

int main(int argc, char **argv)
{
#if defined(FINCH_EDITION_LINNET)
    const finch::Edition &edition = finch::LinnetEdition();
#else
    const finch::Edition &edition = finch::FinchEdition();
#endif
    return mHexEdit::Main(argc, argv, edition);
}
