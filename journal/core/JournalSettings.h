#pragma once
// Where a desk keeps its journal and which server, if any, it ships to.
//
// The server is a libpq connection string under [Journal] Server= in
// $XDG_CONFIG_HOME/carddesk/carddesk.ini, else /etc/carddesk/carddesk.ini;
// a desk's own file wins when it has the key at all, so an empty Server=
// there keeps one desk off a server the whole site is set to. Passwords are
// never taken from these files: a setting that carries one is refused as a
// whole and the reason says where the password belongs.
//
// The journal file is looked up in this order: [Journal] File= in the same
// two files (the user's first, and it wins when it has the key at all, as
// for Server=); else the desk's shared journal, journal.sqlite in the desk's
// folder, when that folder exists (the package makes /var/lib/carddesk,
// root:dialout 2770, so every account that may use the encoder shares one
// record and nobody else reads it); else the account's own
// $XDG_DATA_HOME/carddesk/journal.sqlite (a checkout, a desk without the
// package). A desk folder or file this account cannot write is not a reason
// to lose rows: the account's own file is used and the operator told why.

#include "common/NumberViews.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace carddesk {

class PrivateProfile;

// A key of carddesk.ini as the guide writes them, read by one rule in every
// section: a ; or # at the start of the value or after a blank begins a
// note that runs to the line's end ("Reissue=refuse     ; ask | refuse"
// reads as refuse) and blanks around the value go. A ; or # inside a word
// stays, as in a path or a connection string; a value that must hold one
// after a blank is quoted with its note after the closing quote
// (File="/srv/desk #2/journal.sqlite" ; the second desk). Cut to room - 1
// bytes once the note is gone. nullopt when the key is absent from section.
std::optional<std::string> CarddeskIniValue(const PrivateProfile &profile, std::string_view section,
                                            std::string_view key, std::size_t room = 4096);

// The journal file every program of this desk and account writes and
// carddesk-journal reads: JournalLocationNow().path.
QString DefaultJournalPath();
// $XDG_DATA_HOME/carddesk/journal.sqlite ($HOME/.local/share when unset): an
// account's own journal.
QString UserJournalPath();
// The desk's shared folder: /var/lib/carddesk. $CARDDESK_DESK_DIR stands in
// for it where the machine's own desk must not be touched (tests, the
// package check); it is read here alone.
QString DeskJournalFolder();
// The settings files, the desk's own first.
QStringList SettingsFiles();

struct ServerSetting {
    std::string connInfo;  // what libpq is given; empty when no server is used
    QString file;          // the file the setting came from
    QString problem;       // why a setting present in a file is not used
};

// Checks one connection string: well formed for libpq and without a
// password. An empty string is "no server" and no problem.
ServerSetting CheckServerSetting(std::string_view connInfo, const QString &file);

// The setting from the text of the desk's file and the site's file (either
// may be empty for a missing file).
ServerSetting ServerSettingFromTexts(std::string_view deskText, const QString &deskFile, std::string_view siteText,
                                     const QString &siteFile);

// The setting as the files on this desk hold it now.
ServerSetting ReadServerSetting();

struct JournalLocation {
    enum class Source { Setting, Desk, User };
    QString path;
    Source source = Source::User;
    QString settingFile;  // the file File= came from (Source::Setting)
    // Why the file the lookup would have chosen is not used, for the
    // operator: the desk's folder or journal that this account cannot
    // write, a File= that is no absolute path. Empty when all went as set.
    QString problem;
};

// The file from the texts of the user's and the site's carddesk.ini (either
// may be empty), the desk's folder and the account's own journal; looks at
// the desk's folder and journal on disk (no file is made or opened).
JournalLocation JournalLocationFromTexts(std::string_view userText, const QString &userFile, std::string_view siteText,
                                         const QString &siteFile, const QString &deskFolder,
                                         const QString &userJournal);

// The journal file as this desk's files and folders are now.
JournalLocation JournalLocationNow();

// The views this desk reads its card numbers in, and the high digits its cards
// share: [Numbers] Show= (default hex,dez10) and High= (none, two or four hex
// digits: the leading digits of the ten). Each key on its own, the user's file
// first; an empty value is no value. A value that cannot be used leaves the
// default in place and says why in problem.
struct NumberSettings {
    std::vector<NumberView> show{NumberView::Hex, NumberView::Dez10};
    std::uint64_t high = 0;  // the leading 16 bits (ParseLeadingHigh)
    bool highSet = false;    // High= was given
    QString highFile;        // the file High= came from
    // Why High= cannot be trusted (a value that is not two or four hex
    // digits, a settings file that cannot be read); also said in problem.
    QString highProblem;
    QString problem;
};

NumberSettings NumberSettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view siteText,
                                       const QString &siteFile);

// The settings as the files on this desk hold them now.
NumberSettings ReadNumberSettings();

// An account's and a group's name (their number when the system has none),
// and an account's home folder (empty when it has none); from any thread.
QString AccountNameOf(uid_t uid);
QString GroupNameOf(gid_t gid);
QString HomeOf(uid_t uid);

}  // namespace carddesk
