#include "journal/core/JournalSettings.h"

#include "journal/core/LibPq.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/profile/RegularFile.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(std::string_view v)
{
    while (!v.empty() && Blank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && Blank(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

}  // namespace

std::optional<std::string> CarddeskIniValue(const PrivateProfile &profile, std::string_view section,
                                            std::string_view key, std::size_t room)
{
    // Read with room for any note a line may carry; the caller's room is
    // for the value alone.
    const std::string raw = profile.get(section, key, kAbsent, room + 8192);
    if (raw == kAbsent)
        return std::nullopt;
    auto cut = [room](std::string_view value) { return std::string(value.substr(0, room ? room - 1 : 0)); };
    std::string_view v = raw;
    // "a value" ; a note: the quotes keep what they hold.
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
        if (const std::size_t close = v.find(v.front(), 1); close != std::string_view::npos) {
            std::string_view rest = v.substr(close + 1);
            while (!rest.empty() && Blank(rest.front()))
                rest.remove_prefix(1);
            if (rest.empty() || rest.front() == ';' || rest.front() == '#')
                return cut(v.substr(1, close - 1));
        }
    }
    for (std::size_t i = 0; i < v.size(); ++i)
        if ((v[i] == ';' || v[i] == '#') && (i == 0 || Blank(v[i - 1]))) {
            v = v.substr(0, i);
            break;
        }
    return cut(Trimmed(v));
}

QString UserJournalPath()
{
    return XdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/carddesk/journal.sqlite");
}

QString DeskJournalFolder()
{
    const QString set = qEnvironmentVariable("CARDDESK_DESK_DIR");
    return set.isEmpty() ? QStringLiteral("/var/lib/carddesk") : set;
}

QString DefaultJournalPath()
{
    return JournalLocationNow().path;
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
        if (const auto value = CarddeskIniValue(profile, "Journal", "Server", kServerRoom))
            return CheckServerSetting(*value, *file);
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

namespace carddesk {

namespace {

QString AccountName(uid_t uid)
{
    return AccountNameOf(uid);
}

QString GroupName(gid_t gid)
{
    return GroupNameOf(gid);
}

// "owner root, group dialout, mode 2770": what an administrator compares
// with what the package made.
QString Ownership(const struct stat &st)
{
    return QStringLiteral("owner %1, group %2, mode %3")
        .arg(AccountName(st.st_uid), GroupName(st.st_gid))
        .arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'));
}

bool WritableByUs(const QByteArray &path, int how)
{
    // The effective ids decide, as they do for the open that follows.
    return ::faccessat(AT_FDCWD, path.constData(), how, AT_EACCESS) == 0;
}

// Why this account cannot write the desk's journal in folder (whose stat is
// given), or empty when it can.
QString DeskJournalRefusal(const QString &folder, const struct stat &folderStat, const QString &file,
                           const QString &userJournal)
{
    // Names are looked up only once something is to be said: on a desk whose
    // accounts come from a directory server each look-up is a round trip.
    const auto account = [] { return AccountName(::geteuid()); };
    const QString fallback = QStringLiteral(", so the cards written here are recorded in this account's own journal "
                                            "%1, which the desk's other operators do not see.")
                                 .arg(userJournal);
    const auto dialoutFolder = [&] { return GroupName(folderStat.st_gid) == QLatin1String("dialout"); };
    const QString joinDialout = QStringLiteral(" To share the desk's journal, add this account to the group dialout "
                                               "(sudo adduser $USER dialout) and log in again.");
    if (!WritableByUs(QFile::encodeName(folder), W_OK | X_OK)) {
        return QStringLiteral("The desk's journal folder %1 (%2) cannot be written by the account %3")
                   .arg(folder, Ownership(folderStat), account()) +
               fallback +
               (dialoutFolder() ? joinDialout
                                : QStringLiteral(" To share the desk's journal, an administrator lets this account "
                                                 "write there (the package makes it root:dialout, mode 2770)."));
    }
    // The journal and the files SQLite keeps beside it: any one of them this
    // account cannot write would refuse every row.
    for (const QString &name : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")}) {
        const QByteArray native = QFile::encodeName(name);
        struct stat st {};
        if (::stat(native.constData(), &st) != 0 || WritableByUs(native, R_OK | W_OK))
            continue;
        QString text = QStringLiteral("The desk's journal %1 (%2) cannot be written by the account %3")
                           .arg(name, Ownership(st), account()) +
                       fallback;
        if (st.st_gid != folderStat.st_gid)
            text += QStringLiteral(" It belongs to the group %1, not to %2 as its folder does: an administrator "
                                   "gives it back with sudo chgrp %2 %3 && sudo chmod 0660 %3.")
                        .arg(GroupName(st.st_gid), GroupName(folderStat.st_gid), name);
        else if (dialoutFolder())
            text += joinDialout;
        else
            text += QStringLiteral(" To share the desk's journal, an administrator lets this account write it.");
        return text;
    }
    return {};
}

}  // namespace

JournalLocation JournalLocationFromTexts(std::string_view userText, const QString &userFile, std::string_view siteText,
                                         const QString &siteFile, const QString &deskFolder, const QString &userJournal)
{
    JournalLocation where;
    const std::pair<std::string_view, const QString *> files[] = {{userText, &userFile}, {siteText, &siteFile}};
    for (const auto &[text, file] : files) {
        const PrivateProfile profile = PrivateProfile::fromText(file->toStdString(), text);
        const auto setting = CarddeskIniValue(profile, "Journal", "File", kServerRoom);
        if (!setting)
            continue;
        const std::string &value = *setting;
        // Present but empty: this file keeps the usual place, whatever the
        // site's file says, as an empty Server= keeps a desk off a server.
        if (value.empty())
            break;
        const QString path = QFile::decodeName(QByteArray::fromStdString(value));
        if (!QDir::isAbsolutePath(path)) {
            // Relative to what? A program started from a menu and one from a
            // shell would each find another file.
            where.problem = QStringLiteral("The journal setting [Journal] File= in %1 is not an absolute path "
                                           "(\"%2\"), so the usual journal is used instead.")
                                .arg(*file, path);
            break;
        }
        where.path = QDir::cleanPath(path);
        where.source = JournalLocation::Source::Setting;
        where.settingFile = *file;
        return where;
    }

    const QString deskFile = deskFolder + QStringLiteral("/journal.sqlite");
    struct stat st {};
    if (::stat(QFile::encodeName(deskFolder).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const QString refusal = DeskJournalRefusal(deskFolder, st, deskFile, userJournal);
        if (refusal.isEmpty()) {
            where.path = deskFile;
            where.source = JournalLocation::Source::Desk;
            return where;
        }
        where.problem = where.problem.isEmpty() ? refusal : where.problem + QLatin1Char(' ') + refusal;
    }
    where.path = userJournal;
    where.source = JournalLocation::Source::User;
    return where;
}

JournalLocation JournalLocationNow()
{
    const QStringList files = SettingsFiles();
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        // A settings file that cannot be read is said with the server
        // setting; here it only holds no File=.
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(files.at(i)).toStdString());
        texts[i] = read.text;
    }
    return JournalLocationFromTexts(texts[0], files.at(0), texts[1], files.at(1), DeskJournalFolder(),
                                    UserJournalPath());
}

}  // namespace carddesk

namespace carddesk {

NumberSettings NumberSettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view siteText,
                                       const QString &siteFile)
{
    const PrivateProfile profiles[] = {PrivateProfile::fromText(userFile.toStdString(), userText),
                                       PrivateProfile::fromText(siteFile.toStdString(), siteText)};
    const QString *files[] = {&userFile, &siteFile};
    auto value = [&](const char *key, QString *from) -> std::optional<std::string> {
        for (int i = 0; i < 2; ++i) {
            const QString v = QString::fromStdString(profiles[i].get("Numbers", key, kAbsent, kServerRoom)).trimmed();
            if (v == QLatin1String(kAbsent) || v.isEmpty())
                continue;
            *from = *files[i];
            return v.toStdString();
        }
        return std::nullopt;
    };
    NumberSettings s;
    QStringList problems;
    QString file;
    if (const auto text = value("Show", &file)) {
        std::string why;
        if (const auto views = ParseNumberViewList(*text, &why))
            s.show = *views;
        else
            problems << QStringLiteral("[Numbers] Show= in %1 is \"%2\": %3; hex,dez10 is used.")
                            .arg(file, QString::fromStdString(*text), QString::fromStdString(why));
    }
    if (const auto text = value("High", &file)) {
        std::string why;
        if (const auto high = ParseLeadingHigh(*text, &why)) {
            s.high = *high;
            s.highSet = true;
            s.highFile = file;
        } else {
            // Not zero in its place: a card entered in a short view would be
            // another desk's card. Whoever needs the digits refuses instead.
            s.highFile = file;
            s.highProblem = QStringLiteral("[Numbers] High= in %1 is \"%2\": %3.")
                                .arg(file, QString::fromStdString(*text), QString::fromStdString(why));
            problems << s.highProblem;
        }
    }
    s.problem = problems.join(QLatin1Char(' '));
    return s;
}

NumberSettings ReadNumberSettings()
{
    const QStringList files = SettingsFiles();
    std::string texts[2];
    QStringList unreadable;
    for (int i = 0; i < 2; ++i) {
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(files.at(i)).toStdString());
        if (read.status == RegularFileRead::Status::Refused)
            unreadable << QStringLiteral("The settings file %1 cannot be read (%2); its [Numbers] keys are not used.")
                              .arg(files.at(i), QString::fromLocal8Bit(read.why));
        else
            texts[i] = read.text;
    }
    NumberSettings s = NumberSettingsFromTexts(texts[0], files.at(0), texts[1], files.at(1));
    if (!unreadable.isEmpty()) {
        s.highProblem = (unreadable.join(QLatin1Char(' ')) + QLatin1Char(' ') + s.highProblem).trimmed();
        unreadable << s.problem;
        s.problem = unreadable.join(QLatin1Char(' ')).trimmed();
    }
    return s;
}

QString AccountNameOf(uid_t uid)
{
    // The reentrant call: the journal's writer, its shipper and a window
    // may each ask at once, and the plain one shares one buffer.
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString GroupNameOf(gid_t gid)
{
    group gr{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString HomeOf(uid_t uid)
{
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return QString::fromLocal8Bit(found->pw_dir);
    return {};
}

}  // namespace carddesk
