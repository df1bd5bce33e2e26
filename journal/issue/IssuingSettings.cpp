#include "journal/issue/IssuingSettings.h"

#include "journal/core/JournalSettings.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/profile/RegularFile.h"

#include <QFile>
#include <QStringList>

namespace carddesk {

namespace {

constexpr std::size_t kValueRoom = 256;
constexpr int kMaxServerWaitMs = 60000;

std::optional<ReissuePolicy> PolicyFromText(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("ask"))
        return ReissuePolicy::Ask;
    if (t == QLatin1String("refuse"))
        return ReissuePolicy::Refuse;
    if (t == QLatin1String("allow"))
        return ReissuePolicy::Allow;
    return std::nullopt;
}

}  // namespace

IssuingSettings IssuingSettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                         const QString &deskFile)
{
    const PrivateProfile profiles[] = {PrivateProfile::fromText(userFile.toStdString(), userText),
                                       PrivateProfile::fromText(deskFile.toStdString(), deskText)};
    const QString *files[] = {&userFile, &deskFile};
    // Each key on its own, as [Journal] Server=: an operator's file may set
    // the wait and leave the policy to the desk. An empty value is no value.
    auto value = [&](const char *key, QString *from) -> std::optional<QString> {
        for (int i = 0; i < 2; ++i) {
            const auto v = CarddeskIniValue(profiles[i], "Issuing", key, kValueRoom);
            if (!v)
                continue;
            const QString text = QString::fromUtf8(*v).trimmed();
            if (text.isEmpty())
                continue;
            *from = *files[i];
            return text;
        }
        return std::nullopt;
    };
    IssuingSettings s;
    QStringList problems;
    QString file;
    if (const auto text = value("Reissue", &file)) {
        if (const auto policy = PolicyFromText(*text))
            s.reissue = *policy;
        else
            problems << QStringLiteral("[Issuing] Reissue= in %1 is \"%2\", but it takes ask, refuse or allow; "
                                       "ask is used.")
                            .arg(file, *text);
    }
    if (const auto text = value("ServerWait", &file)) {
        bool ok = false;
        const int ms = text->toInt(&ok);
        if (ok && ms >= 0 && ms <= kMaxServerWaitMs)
            s.serverWait = std::chrono::milliseconds(ms);
        else
            problems << QStringLiteral("[Issuing] ServerWait= in %1 is \"%2\", but it takes a whole number of "
                                       "milliseconds from 0 to %3; %4 is used.")
                            .arg(file, *text)
                            .arg(kMaxServerWaitMs)
                            .arg(IssuingSettings{}.serverWait.count());
    }
    s.problem = problems.join(QLatin1Char(' '));
    return s;
}

IssuingSettings ReadIssuingSettings()
{
    const QStringList files = SettingsFiles();
    std::string texts[2];
    QStringList unreadable;
    for (int i = 0; i < 2; ++i) {
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(files.at(i)).toStdString());
        if (read.status == RegularFileRead::Status::Refused)
            unreadable << QStringLiteral("The settings file %1 cannot be read (%2); its [Issuing] keys are not used.")
                              .arg(files.at(i), QString::fromLocal8Bit(read.why));
        else
            texts[i] = read.text;
    }
    IssuingSettings s = IssuingSettingsFromTexts(texts[0], files.at(0), texts[1], files.at(1));
    if (!unreadable.isEmpty()) {
        unreadable << s.problem;
        s.problem = unreadable.join(QLatin1Char(' ')).trimmed();
    }
    return s;
}

}  // namespace carddesk
