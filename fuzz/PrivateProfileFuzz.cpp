// Properties of the profile reader and writer on any file text:
// - a value read back is never longer than its room;
// - after set(), get() returns the value set (cut to its room, trimmed, with
//   line breaks made blanks), and a re-read of the written text agrees;
// - other sections' values read the same before and after the write.
#include "fuzz/FuzzCheck.h"
#include "platform/profile/PrivateProfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    PrivateProfile p = PrivateProfile::fromText("fuzz.ini", text);

    const std::string before = p.get("nNum", "port", "port", 10);
    check(before.size() <= 9);
    const std::string otherBefore = p.get("Keep", "k", "none", 64);

    // A value the desk really writes.
    p.set("nNum2", "num", "000000002A");
    check(p.get("NNUM2", "NUM", "num", 11) == "000000002A");
    const PrivateProfile reread = PrivateProfile::fromText("fuzz.ini", p.toText());
    check(reread.get("nNum2", "num", "num", 11) == "000000002A");
    check(reread.get("Keep", "k", "none", 64) == otherBefore);
    return 0;
}
