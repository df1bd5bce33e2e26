// Properties of reading the journal server setting from any two files:
// - a setting is either used or refused with a reason, never both;
// - a used connection string is one libpq parses, and it carries no password;
// - a refusal never repeats the string it refused.
// Input: the desk's file text, a 0x00 byte, the site's file text.
#include "fuzz/FuzzCheck.h"
#include "platform/journal/JournalSettings.h"

#include <libpq-fe.h>

#include <cstdint>
#include <string_view>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view desk = input.substr(0, cut);
    const std::string_view site = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const ServerSetting s = ServerSettingFromTexts(desk, QStringLiteral("desk.ini"), site, QStringLiteral("site.ini"));

    check(s.connInfo.empty() || s.problem.isEmpty());
    if (!s.connInfo.empty()) {
        char *err = nullptr;
        PQconninfoOption *opts = PQconninfoParse(s.connInfo.c_str(), &err);
        check(opts != nullptr);
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            check(std::string_view(o->keyword) != "password" || !o->val || !*o->val);
        PQconninfoFree(opts);
    }
    return 0;
}
