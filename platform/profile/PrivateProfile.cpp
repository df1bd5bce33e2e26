/*
 * Reads an INI file into a list of raw lines, answers and edits keys on that list, and writes it
 * back as a whole. The constructor loads the file and parse() splits it; get(), set() and remove()
 * walk the lines from the top, tracking the current section through sectionName() and keyOf().
 * Because lines are kept as text, those that are neither header nor entry survive an edit. Edits
 * stay in memory until save() swaps the new text in by rename.
 */
#include "platform/profile/PrivateProfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// "[name]" gives name; anything else gives false.
bool sectionName(std::string_view line, std::string_view *name)
{
    line = trim(line);
    if (line.size() < 2 || line.front() != '[')
        return false;
    // The first ']' ends the name and what follows is ignored: "[Ports] desk 2" gives Ports.
    // Without a ']' the line is no header, so the section before it goes on.
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return false;
    *name = trim(line.substr(1, close - 1));
    return true;
}

// Splits at the first '=', so "A=b=c" gives A and "b=c". Comment marks have no meaning here: ";
// COM3=x" has the key "; COM3", which does not match COM3.
bool keyOf(std::string_view line, std::string_view *key, std::string_view *value)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = trim(line.substr(0, eq));
    *value = trim(line.substr(eq + 1));
    return true;
}

// What a file that is not regular is, for the operator.
std::string notRegular(mode_t mode)
{
    const char *kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a plain file";
    return std::string("not a regular file (") + kind + ")";
}

// The file a name finally stands for: symbolic links followed, also when the
// last one points at a file that does not exist yet. The name itself when it
// is no link; empty after too many links (a loop).
std::string linkTarget(const std::string &path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A name that does not exist ends the walk as the answer, which lets save() create a
        // link's missing target.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        if (n < 0)
            return at;
        to.resize(static_cast<std::size_t>(n));
        if (!to.empty() && to.front() != '/') {
            const auto slash = at.rfind('/');
            to = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + to;
        }
        at = std::move(to);
    }
    return {};
}

// The test for 0 keeps room - 1 from wrapping to the largest size. With room 5, "/dev/ttyS2" gives
// "/dev".
std::string cut(std::string_view s, std::size_t room)
{
    if (room == 0)
        return {};
    return std::string(s.substr(0, room - 1));
}

}  // namespace

PrivateProfile::PrivateProfile(std::string path) : m_path(std::move(path))
{
    // Never a blocking open: a FIFO under the name would hold the program
    // until something writes into it.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // An absent file is no error: a caller can set() keys on the empty profile and save()
        // creates it.
        if (errno != ENOENT)
            m_loadError = std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_loadError = notRegular(st.st_mode);
        ::close(fd);
        return;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_loadError = std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    parse(text);
}

PrivateProfile PrivateProfile::fromText(std::string path, std::string_view text)
{
    PrivateProfile p;
    p.m_path = std::move(path);
    p.parse(text);
    return p;
}

void PrivateProfile::parse(std::string_view text)
{
    m_lines.clear();
    // Stays true for an empty text and for one ending in '\n', where no empty extra line is
    // stored. "a\nb" gives two lines and false.
    m_endsWithNewline = true;
    // Editors on the desks' other systems start a UTF-8 file with a byte-order
    // mark; left in, it would hide the first section's header. It is put back
    // on save, so the file stays as its editor wrote it.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    m_byteOrderMark = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (m_byteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            m_lines.emplace_back(text.substr(start));
            m_endsWithNewline = false;
            break;
        }
        std::string line(text.substr(start, nl - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(std::move(line));
        start = nl + 1;
    }
}

// Line ends are not stored, so each is written as CRLF whichever kind was read: "a\nb" comes out
// as "a\r\nb".
std::string PrivateProfile::toText() const
{
    std::string text = m_byteOrderMark ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        text += m_lines[i];
        if (i + 1 < m_lines.size() || m_endsWithNewline)
            text += "\r\n";
    }
    return text;
}

// The first match wins, also across several sections of the same name. A key with nothing after
// '=' is found and gives an empty string, not def.
std::string PrivateProfile::get(std::string_view section, std::string_view key, std::string_view def,
                                std::size_t room) const
{
    bool inSection = false;
    for (const auto &line : m_lines) {
        std::string_view name;
        if (sectionName(line, &name)) {
            inSection = equalsNoCase(name, section);
            continue;
        }
        std::string_view k, v;
        if (inSection && keyOf(line, &k, &v) && equalsNoCase(k, key)) {
            // Blanks were trimmed before this, so those inside the quotes stay. The size test
            // keeps a lone quote from counting as a pair.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return cut(v, room);
        }
    }
    return cut(def, room);
}

void PrivateProfile::set(std::string_view section, std::string_view key, std::string_view value)
{
    std::string entry(key);
    entry.append("=").append(value);
    for (char &c : entry)
        if (c == '\r' || c == '\n')
            c = ' ';
    bool inSection = false;
    // The section's last line that is not blank, so a new key goes above the gap: with "[Ports]",
    // "COM1=x" and "" at 0 to 2, it is inserted at 2.
    std::size_t lastOfSection = 0;
    bool found = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name;
        if (sectionName(m_lines[i], &name)) {
            // The next header ends the search, even one of the same name. A key added here still
            // wins, as get() meets it first.
            if (inSection)
                break;
            inSection = equalsNoCase(name, section);
            if (inSection) {
                found = true;
                lastOfSection = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        std::string_view k, v;
        if (keyOf(m_lines[i], &k, &v) && equalsNoCase(k, key)) {
            m_lines[i] = entry;
            return;
        }
        if (!trim(m_lines[i]).empty())
            lastOfSection = i;
    }
    if (found) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1, entry);
        return;
    }
    std::string header("[");
    header.append(section).append("]");
    m_lines.push_back(std::move(header));
    m_lines.push_back(entry);
    m_endsWithNewline = true;
}

void PrivateProfile::remove(std::string_view section, std::string_view key)
{
    bool inSection = false;
    // i stays put after an erase, because the next line has moved down to it. Unlike set(), this
    // goes on through later sections of the same name.
    for (std::size_t i = 0; i < m_lines.size();) {
        std::string_view name;
        if (sectionName(m_lines[i], &name)) {
            inSection = equalsNoCase(name, section);
            ++i;
            continue;
        }
        std::string_view k, v;
        if (inSection && keyOf(m_lines[i], &k, &v) && equalsNoCase(k, key))
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

bool PrivateProfile::save(std::string *error) const
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };

    // Through a link, the file replaced is the one it points at: renaming
    // over the link would cut the desk's shared file loose from it.
    const std::string target = linkTarget(m_path);
    if (target.empty())
        return fail(std::strerror(ELOOP));

    mode_t mode = m_access == Access::Shared ? 0644 : 0600;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail(notRegular(st.st_mode));
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return fail("read-only file");
        mode = st.st_mode & 07777;
        // Clears the group and other bits: 0644 becomes 0600. A target that differs from m_path
        // was reached through a link.
        if (m_access == Access::OwnerOnly && target == m_path && st.st_uid == ::geteuid())
            mode &= 07700;
    }

    const std::string text = toText();
    // Beside the target, since rename() works only within one file system. mkstemp() creates the
    // file for its owner alone, so the text is not exposed before fchmod().
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return fail(std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Taken before close() and unlink(), which may change errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(why);
        }
        done += static_cast<std::size_t>(n);
    }
    // Mode and data are settled before the rename, so the target's name never stands for text not
    // yet synced.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(why);
    }
    // close() can still report a write error, and the old file must then stay.
    if (::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return fail(why);
    }
    // Until here the old file is untouched; the rename is one step, so a reader finds the whole
    // old text or the whole new one.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return fail(why);
    }
    return true;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    std::size_t room, const std::string &path)
{
    return PrivateProfile(path).get(section, key, def, room);
}

// Access stays at its default, so a file created here is 0600; a desk-wide one needs setAccess()
// on a PrivateProfile.
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string &path, std::string *error)
{
    PrivateProfile profile(path);
    profile.set(section, key, value);
    return profile.save(error);
}

}  // namespace carddesk
