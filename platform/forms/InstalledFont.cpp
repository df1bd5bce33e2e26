#include "platform/forms/InstalledFont.h"

#include <QFontDatabase>
#include <QHash>

namespace carddesk {

QString FirstInstalledFamily(const QStringList &wanted)
{
    static QHash<QStringList, QString> found;
    const auto known = found.constFind(wanted);
    if (known != found.constEnd())
        return *known;
    QString family;
    for (const QString &f : wanted) {
        if (QFontDatabase::hasFamily(f)) {
            family = f;
            break;
        }
    }
    found.insert(wanted, family);
    return family;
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
