#include "batch/logic/BatchSettings.h"

#include "journal/core/JournalSettings.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/profile/RegularFile.h"

#include <QFile>

namespace carddesk {

namespace {

constexpr char kAbsent[] = "\x01";
constexpr std::size_t kRoom = 512;

}  // namespace

QString ViewText(std::uint64_t card, NumberView view)
{
    return QString::fromStdString(FormatNumberView(card, view));
}

QString ViewName(NumberView view)
{
    const std::string_view name = NumberViewName(view);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QString CardHex(std::uint64_t card)
{
    return QStringLiteral("%1").arg(card & 0xFFFFFFFFFFull, 10, 16, QLatin1Char('0')).toUpper();
}

DeskNumbers DeskNumbersFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                 const QString &deskFile)
{
    DeskNumbers numbers;
    const PrivateProfile profiles[] = {PrivateProfile::fromText(userFile.toStdString(), userText),
                                       PrivateProfile::fromText(deskFile.toStdString(), deskText)};
    const QString *files[] = {&userFile, &deskFile};
    // The first file that has the key decides it, as for the journal's own.
    auto value = [&](const char *section, const char *key, QString *file) -> std::optional<std::string> {
        for (int i = 0; i < 2; ++i) {
            std::string v = profiles[i].get(section, key, kAbsent, kRoom);
            if (v != kAbsent) {
                *file = *files[i];
                return v;
            }
        }
        return std::nullopt;
    };
    auto refused = [&](const QString &file, const char *section, const char *key, const std::string &v,
                       const std::string &why) {
        numbers.problems << QStringLiteral("%1: [%2] %3=%4 is not used (%5)")
                                .arg(file, QLatin1String(section), QLatin1String(key), QString::fromStdString(v),
                                     QString::fromStdString(why));
    };
    const NumberSettings views = NumberSettingsFromTexts(userText, userFile, deskText, deskFile);
    numbers.show = views.show;
    numbers.leadingHigh = views.high;
    numbers.highProblem = views.highProblem;
    if (!views.problem.isEmpty())
        numbers.problems << views.problem;
    QString file;
    if (const auto panel = value("Issuing", "Panel", &file)) {
        std::string name = *panel;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.erase(name.begin());
        if (auto view = NumberViewFromName(name))
            numbers.panel = *view;
        else
            refused(file, "Issuing", "Panel", *panel, "not a view of the card");
    }
    return numbers;
}

DeskNumbers ReadDeskNumbers()
{
    const QStringList files = SettingsFiles();
    std::string texts[2];
    for (int i = 0; i < 2 && i < files.size(); ++i) {
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(files.at(i)).toStdString());
        if (read.ok())
            texts[i] = read.text;
    }
    return DeskNumbersFromTexts(texts[0], files.value(0), texts[1], files.value(1));
}

}  // namespace carddesk
