// Properties of reading the journal server setting from any two files:
// - a setting is either used or refused with a reason, never both;
// - a used connection string is one libpq parses, and it carries no password;
// - a refusal never repeats the string it refused, nor any piece of it;
// - the desk's number views from the same files always name at least one
//   view, each once; High= is used or untrusted with a reason, never both,
//   and a used one is the top 16 bits.
// Input: the desk's file text, a 0x00 byte, the site's file text; each 0x7F
// byte stands for a piece of secret text (a password, say), placed anywhere.
#include "fuzz/FuzzCheck.h"
#include "journal/core/JournalSettings.h"

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace carddesk;

namespace {

// Letters and digits, so that it passes for part of any word of a setting;
// no text of the program's own spells it.
constexpr std::string_view kSecretPiece = "Qz7xSecret4Vw";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x7F)
            text += kSecretPiece;
        else
            text += static_cast<char>(data[i]);
    }
    const std::string_view input(text);
    const std::size_t cut = input.find('\0');
    const std::string_view desk = input.substr(0, cut);
    const std::string_view site = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const ServerSetting s = ServerSettingFromTexts(desk, QStringLiteral("desk.ini"), site, QStringLiteral("site.ini"));

    check(s.connInfo.empty() || s.problem.isEmpty());
    check(!s.problem.contains(QLatin1String(kSecretPiece.data(), qsizetype(kSecretPiece.size()))));
    if (!s.connInfo.empty()) {
        char *err = nullptr;
        PQconninfoOption *opts = PQconninfoParse(s.connInfo.c_str(), &err);
        check(opts != nullptr);
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            check(std::string_view(o->keyword) != "password" || !o->val || !*o->val);
        PQconninfoFree(opts);
    }

    const NumberSettings n = NumberSettingsFromTexts(desk, QStringLiteral("desk.ini"), site,
                                                     QStringLiteral("site.ini"));
    check(!n.show.empty());
    for (std::size_t i = 0; i < n.show.size(); ++i)
        for (std::size_t j = i + 1; j < n.show.size(); ++j)
            check(n.show[i] != n.show[j]);
    check(!(n.highSet && !n.highProblem.isEmpty()));
    check(n.high <= 0xFFFF && (n.highSet || n.high == 0));
    check(n.highProblem.isEmpty() || n.problem.contains(n.highProblem));
    return 0;
}
