#include "journal/core/JournalSettings.h"

#include "journal/core/LibPq.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/profile/RegularFile.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace carddesk {

namespace {

QString XdgDir(const char *variable, const char *fallbackUnderHome)
{
    const QString set = qEnvironmentVariable(variable);
    // The XDG rules ignore a relative value; so do we.
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

// Longer than any sensible connection string; a longer value is cut and then
// most likely refused by libpq, which the operator is told.
constexpr std::size_t kServerRoom = 4096;
// Stands for "no such key": a value read from a file can never hold it.
constexpr char kAbsent[] = "\x01";

// libpq's reason for refusing a string can quote pieces of it, the whole
// string even ("... in URI: \"postgresql://issuer:pw@[db\""), and with them a
// password. Whatever it quotes goes, from its first double quote to its
// last: the piece may itself hold quotes.
QString WithoutQuotedPieces(QString reason)
{
    const qsizetype first = reason.indexOf(QLatin1Char('"'));
    if (first >= 0) {
        const qsizetype last = reason.lastIndexOf(QLatin1Char('"'));
        reason.replace(first, (last > first ? last + 1 : reason.size()) - first, QStringLiteral("\u2026"));
    }
    return reason.simplified();
}

}  // namespace

QString DefaultJournalPath()
{
    return XdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/carddesk/journal.sqlite");
}

QStringList SettingsFiles()
{
    return {XdgDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/carddesk/carddesk.ini"),
            QStringLiteral("/etc/carddesk/carddesk.ini")};
}

ServerSetting CheckServerSetting(std::string_view connInfo, const QString &file)
{
    ServerSetting s;
    s.file = file;
    const std::string text(connInfo);
    if (text.empty())
        return s;
    QString missing;
    const LibPqApi *pq = LibPq(&missing);
    if (!pq) {
        s.problem = QStringLiteral("The journal server setting [Journal] Server= in %1 cannot be used: the "
                                   "PostgreSQL client library is not available (%2); rows stay on this desk.")
                        .arg(file, missing);
        return s;
    }
    char *err = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption *)> opts(pq->PQconninfoParse(text.c_str(), &err),
                                                                         pq->PQconninfoFree);
    if (!opts) {
        QString why = err ? WithoutQuotedPieces(QString::fromUtf8(err)) : QStringLiteral("out of memory");
        pq->PQfreemem(err);
        s.problem = QStringLiteral("The journal server setting [Journal] Server= in %1 is not a valid "
                                   "connection string (%2); rows stay on this desk.")
                        .arg(file, why);
        return s;
    }
    for (PQconninfoOption *o = opts.get(); o->keyword; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val && *o->val) {
            // Said without the value: the point is to keep it out of sight.
            s.problem = QStringLiteral("The journal server setting [Journal] Server= in %1 holds a password. "
                                       "carddesk does not take passwords from its own files: put it in "
                                       "~/.pgpass (or the file PGPASSFILE names), remove it from %1, and "
                                       "the rows waiting on this desk will be shipped.")
                            .arg(file);
            return s;
        }
    }
    s.connInfo = text;
    return s;
}

ServerSetting ServerSettingFromTexts(std::string_view deskText, const QString &deskFile, std::string_view siteText,
                                     const QString &siteFile)
{
    const std::pair<std::string_view, const QString *> files[] = {{deskText, &deskFile}, {siteText, &siteFile}};
    for (const auto &[text, file] : files) {
        const PrivateProfile profile = PrivateProfile::fromText(file->toStdString(), text);
        const std::string value = profile.get("Journal", "Server", kAbsent, kServerRoom);
        if (value != kAbsent)
            return CheckServerSetting(value, *file);
    }
    return {};
}

ServerSetting ReadServerSetting()
{
    const QStringList files = SettingsFiles();
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(files.at(i)).toStdString());
        if (read.status == RegularFileRead::Status::Refused) {
            // Neither skipped nor read past: the file may be the one that keeps
            // this desk off the site's server, or points it at another.
            ServerSetting s;
            s.file = files.at(i);
            s.problem = QStringLiteral("The settings file %1 cannot be read: %2; no journal server is used and "
                                       "rows stay on this desk.")
                            .arg(files.at(i), QString::fromLocal8Bit(read.why));
            return s;
        }
        texts[i] = read.text;
    }
    return ServerSettingFromTexts(texts[0], files.at(0), texts[1], files.at(1));
}

}  // namespace carddesk
