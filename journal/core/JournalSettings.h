#pragma once
// Where a desk keeps its journal and which server, if any, it ships to.
//
// The server is a libpq connection string under [Journal] Server= in
// $XDG_CONFIG_HOME/carddesk/carddesk.ini, else /etc/carddesk/carddesk.ini;
// a desk's own file wins when it has the key at all, so an empty Server=
// there keeps one desk off a server the whole site is set to. Passwords are
// never taken from these files: a setting that carries one is refused as a
// whole and the reason says where the password belongs.

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace carddesk {

// $XDG_DATA_HOME/carddesk/journal.sqlite ($HOME/.local/share when unset).
QString DefaultJournalPath();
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

}  // namespace carddesk
