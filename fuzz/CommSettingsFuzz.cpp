// The comm control's line-settings text on any input: whatever parses
// formats to a canonical text that parses back to the same settings, within
// the ranges the control accepts.
#include "fuzz/FuzzCheck.h"
#include "platform/comm/CommSettings.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto parsed = ParseCommSettings(text);
    if (!parsed)
        return 0;
    check(parsed->baudRate >= 110 && parsed->baudRate <= 921600);
    check(parsed->dataBits >= 4 && parsed->dataBits <= 8);
    const QString canonical = FormatCommSettings(*parsed);
    const auto again = ParseCommSettings(canonical);
    check(again.has_value() && *again == *parsed);
    check(FormatCommSettings(*again) == canonical);
    return 0;
}
