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
constexpr int kMinServerWaitMs = 50;

// How much care a policy takes before a number goes out again.
int Strictness(ReissuePolicy p)
{
    switch (p) {
    case ReissuePolicy::Allow:
        return 0;
    case ReissuePolicy::Ask:
        return 1;
    case ReissuePolicy::Refuse:
        return 2;
    }
    return 1;
}

QString PolicyText(ReissuePolicy p)
{
    switch (p) {
    case ReissuePolicy::Allow:
        return QStringLiteral("allow");
    case ReissuePolicy::Ask:
        return QStringLiteral("ask");
    case ReissuePolicy::Refuse:
        return QStringLiteral("refuse");
    }
    return QStringLiteral("ask");
}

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

// The views a panel may be named by; a panel reads one of three widths.
std::optional<NumberView> PanelFromText(const QString &text)
{
    const auto view = NumberViewFromName(text.toLower().toStdString());
    if (!view)
        return std::nullopt;
    switch (*view) {
    case NumberView::Hex:
    case NumberView::Dez10:
    case NumberView::W34:
    case NumberView::W26:
    case NumberView::Dez8:
        return view;
    default:
        return std::nullopt;
    }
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
    auto value = [&](int i, const char *key) -> std::optional<QString> {
        const auto v = CarddeskIniValue(profiles[i], "Issuing", key, kValueRoom);
        if (!v)
            return std::nullopt;
        const QString text = QString::fromUtf8(*v).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text;
    };
    IssuingSettings s;
    QStringList problems;
    // Each file's own reading of a key; a value that cannot be used is said
    // and counts as not set.
    std::optional<ReissuePolicy> policies[2];
    std::optional<int> waits[2];
    std::optional<NumberView> panels[2];
    QString policyTexts[2], waitTexts[2], panelTexts[2];
    for (int i = 0; i < 2; ++i) {
        if (const auto text = value(i, "Panel")) {
            panelTexts[i] = *text;
            panels[i] = PanelFromText(*text);
        }
        if (const auto text = value(i, "Reissue")) {
            policyTexts[i] = *text;
            policies[i] = PolicyFromText(*text);
        }
        if (const auto text = value(i, "ServerWait")) {
            waitTexts[i] = *text;
            bool ok = false;
            const int ms = text->toInt(&ok);
            // Under a few tens of milliseconds not even a server on the
            // desk's own network answers, so the desk would decide alone
            // every time while the server looks set and healthy.
            if (ok && ms >= kMinServerWaitMs && ms <= kMaxServerWaitMs)
                waits[i] = ms;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!policyTexts[i].isEmpty() && !policies[i])
            problems << QStringLiteral("[Issuing] Reissue= in %1 is \"%2\", but it takes ask, refuse or allow; "
                                       "%3 is used.")
                            .arg(*files[i], policyTexts[i],
                                 i == 0 && policies[1] ? PolicyText(*policies[1]) : QStringLiteral("ask"));
        if (!waitTexts[i].isEmpty() && !waits[i])
            problems << QStringLiteral("[Issuing] ServerWait= in %1 is \"%2\", but it takes a whole number of "
                                       "milliseconds from %3 to %4; %5 is used.")
                            .arg(*files[i], waitTexts[i])
                            .arg(kMinServerWaitMs)
                            .arg(kMaxServerWaitMs)
                            .arg(i == 0 && waits[1] ? *waits[1] : int(IssuingSettings{}.serverWait.count()));
    }
    // The desk's file sets the desk's policy: an account's own file may ask
    // for more care than the desk, never for less, or one operator's file
    // would let a desk's refused reissues through.
    if (policies[0] && policies[1] && Strictness(*policies[0]) < Strictness(*policies[1])) {
        problems << QStringLiteral("[Issuing] Reissue=%1 in %2 would be less careful than Reissue=%3 in %4, "
                                   "which holds.")
                        .arg(policyTexts[0], *files[0], policyTexts[1], *files[1]);
        policies[0].reset();
    }
    if (policies[0])
        s.reissue = *policies[0];
    else if (policies[1])
        s.reissue = *policies[1];
    // A shorter wait leaves more to the desk alone: the same rule.
    if (waits[0] && waits[1] && *waits[0] < *waits[1]) {
        problems << QStringLiteral("[Issuing] ServerWait=%1 in %2 would give the server less time than "
                                   "ServerWait=%3 in %4, which holds.")
                        .arg(waitTexts[0], *files[0], waitTexts[1], *files[1]);
        waits[0].reset();
    }
    if (waits[0])
        s.serverWait = std::chrono::milliseconds(*waits[0]);
    else if (waits[1])
        s.serverWait = std::chrono::milliseconds(*waits[1]);
    // The panel: fewer bits compared is more care (more numbers are the same
    // to it), so an account's file may narrow the desk's panel, never widen
    // it. A name that cannot be used is not taken for 40 bits: on a Wiegand
    // desk that would let two holders of one credential through unasked.
    bool panelUnusable = false;
    for (int i = 0; i < 2; ++i)
        if (!panelTexts[i].isEmpty() && !panels[i]) {
            problems << QStringLiteral("[Issuing] Panel= in %1 is \"%2\", but it takes hex, dez10, w34, w26 or "
                                       "dez8; numbers are compared in their low 24 bits until it is mended.")
                            .arg(*files[i], panelTexts[i]);
            panelUnusable = true;
        }
    if (panels[0] && panels[1] && NumberViewBits(*panels[0]) > NumberViewBits(*panels[1])) {
        problems << QStringLiteral("[Issuing] Panel=%1 in %2 would compare more bits than Panel=%3 in %4, "
                                   "which holds.")
                        .arg(panelTexts[0], *files[0], panelTexts[1], *files[1]);
        panels[0].reset();
    }
    if (panelUnusable)
        s.panel = NumberView::W26;
    else if (panels[0])
        s.panel = *panels[0];
    else if (panels[1])
        s.panel = *panels[1];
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
