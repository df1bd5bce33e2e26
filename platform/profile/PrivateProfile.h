#pragma once
// INI "private profile" files with the desk's read and write rules: section
// and key names match without regard to case, a leading UTF-8 byte-order
// mark is no part of the first line (and is kept on save), a value is read into a room of
// a given size and cut to fit, an absent key gives the caller's default, and a
// write keeps every other section, key and line of the file.
//
// Writes never leave a half-written file: the new text goes to a temporary
// file in the same folder, is synced, and replaces the old one by rename.
// A file with no write permission bit set is treated as read-only even for
// root, as the desk's own files marked read-only are. A profile reached
// through a symbolic link is saved through it: the temporary file goes
// beside the link's target and replaces the target, and the link stays.
//
// Only a regular file (or a link to one) is a profile. Anything else under
// the name (a FIFO, a device, a folder) is never opened in a way that could
// wait: it reads as empty with the reason in loadError(), and save() refuses
// it.

#include <string>
#include <string_view>
#include <vector>

namespace carddesk {

class PrivateProfile {
public:
    // Loads path; a missing or unreadable file reads as empty.
    explicit PrivateProfile(std::string path);

    // Why an existing file could not be read ("not a regular file (a FIFO)",
    // "Permission denied"); empty when it was read or is simply absent.
    const std::string &loadError() const { return m_loadError; }
    // A profile of the given text, as if read from path.
    static PrivateProfile fromText(std::string path, std::string_view text);

    // The file's text as save() would write it.
    std::string toText() const;

    // The value of key in section, cut to room - 1 bytes (room counts the
    // terminating NUL, as a caller's buffer does); def when absent, cut the
    // same way. Surrounding blanks and one pair of matching quotes go.
    std::string get(std::string_view section, std::string_view key, std::string_view def, std::size_t room) const;

    // Sets key in section, adding the section and key when absent. Line
    // breaks in the value become blanks, so a value can never add lines.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // Removes every line of key in section; the rest of the file stays.
    void remove(std::string_view section, std::string_view key);

    // Who may read what save() writes. OwnerOnly, the default, for a file of
    // one account's that holds card numbers or operators (Sorrel's Info.ini,
    // the account's ports.ini): made 0600, and one of this account's found
    // wider (0644 from an older carddesk) is narrowed to its owner's bits.
    // A file reached through a link, or another account's, keeps its mode:
    // whoever linked it shares it on purpose. Shared, for a desk-wide file
    // every account reads (/etc/carddesk/ports.ini): made 0644, an existing
    // file's mode kept. Neither ever widens a file's mode.
    enum class Access { OwnerOnly, Shared };
    void setAccess(Access access) { m_access = access; }

    // Writes the file; on failure returns false and fills error with a plain
    // reason ("Permission denied", "read-only file", ...). The file on disk is
    // then exactly as it was.
    bool save(std::string *error = nullptr) const;

    const std::string &path() const { return m_path; }

private:
    PrivateProfile() = default;
    void parse(std::string_view text);
    std::string m_path;
    std::string m_loadError;
    std::vector<std::string> m_lines;
    bool m_endsWithNewline = true;
    bool m_byteOrderMark = false;
    Access m_access = Access::OwnerOnly;
};

// One-shot forms of the above.
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    std::size_t room, const std::string &path);
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string &path, std::string *error = nullptr);

}  // namespace carddesk
