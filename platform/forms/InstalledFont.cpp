#include "platform/forms/InstalledFont.h"

#include <QFontDatabase>
#include <QHash>

#include <fontconfig/fontconfig.h>

#include <memory>

namespace carddesk {

namespace {

// The installed families as the toolkit names them: a family that several
// foundries offer is listed once per foundry as "Name [Foundry]".
const QStringList &InstalledFamilies()
{
    static const QStringList names = QFontDatabase::families();
    return names;
}

QString BareFamily(const QString &listed)
{
    const qsizetype bracket = listed.indexOf(QLatin1String(" ["));
    return bracket > 0 ? listed.left(bracket) : listed;
}

bool Installed(const QString &family)
{
    for (const QString &listed : InstalledFamilies())
        if (BareFamily(listed).compare(family, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool UnderSeveralFoundries(const QString &family)
{
    for (const QString &listed : InstalledFamilies())
        if (listed.size() > family.size() && BareFamily(listed).compare(family, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

struct FcPatternFree {
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternFree>;

// fontconfig's own answer for a family, after its alias rules: for a design
// family this desk lacks, the face put in its place (a metric twin where
// one is installed); for an installed family, the file it prefers among
// those of that name. Given as "Family [Foundry]" when the toolkit lists
// the family under several foundries, so that the toolkit opens that very
// face rather than the first file of the name it met (which may be a Type 1
// copy whose every glyph is decoded when the face is opened).
QString FontconfigChoice(const QString &family)
{
    FcPatternPtr pattern(FcPatternCreate());
    if (!pattern)
        return {};
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FcPatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8 *matchFamily = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &matchFamily) != FcResultMatch || !matchFamily)
        return {};
    const QString chosen = QString::fromUtf8(reinterpret_cast<const char *>(matchFamily));
    FcChar8 *foundry = nullptr;
    if (FcPatternGetString(match.get(), FC_FOUNDRY, 0, &foundry) == FcResultMatch && foundry) {
        const QString qualified = QStringLiteral("%1 [%2]").arg(chosen, QString::fromUtf8(
                                                                            reinterpret_cast<const char *>(foundry)));
        if (InstalledFamilies().contains(qualified, Qt::CaseInsensitive))
            return qualified;
    }
    return Installed(chosen) ? chosen : QString();
}

}  // namespace

QString FirstInstalledFamily(const QStringList &wanted)
{
    static QHash<QStringList, QString> found;
    const auto known = found.constFind(wanted);
    if (known != found.constEnd())
        return *known;
    // Compared against the installed families' own names rather than asked
    // one by one: asking the toolkit about an absent family sends it through
    // its alias and substitution rules, which costs more than building the
    // whole database did.
    QString family;
    for (const QString &f : wanted) {
        if (Installed(f)) {
            family = f;
            break;
        }
    }
    // None installed: the face fontconfig puts in place of the first, which
    // is where the toolkit's own fallback search would have ended.
    QString choice = family;
    if (family.isEmpty() && !wanted.isEmpty())
        choice = FontconfigChoice(wanted.first());
    else if (!family.isEmpty() && UnderSeveralFoundries(family)) {
        // An installed family keeps its name; fontconfig only picks its file.
        choice = FontconfigChoice(family);
        if (BareFamily(choice).compare(family, Qt::CaseInsensitive) != 0)
            choice = family;
    }
    found.insert(wanted, choice);
    return choice;
}

void SetWantedFamilies(QFont &f, const QStringList &wanted)
{
    const QString family = FirstInstalledFamily(wanted);
    if (!family.isEmpty())
        f.setFamily(family);
    else
        f.setFamilies(wanted);
}

}  // namespace carddesk
