#include "journal/verify/VerifySettings.h"

#include "journal/core/JournalSettings.h"
#include "platform/ports/ComPorts.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/serial/LineSettings.h"

#include <charconv>
#include <optional>
#include <string>

namespace carddesk {

namespace {

constexpr std::string_view kSection = "Verify";
// Stands for "no such key": a value read from a file can never hold it.
constexpr char kAbsent[] = "\x01";
// Room for any sensible value, and short enough to quote back whole.
constexpr std::size_t kRoom = 64;
constexpr long kLongestTimeout = 3600;

std::optional<long> WholeNumber(std::string_view text)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

QString Refused(const QString &file, const char *key, const std::string &value, const char *takes)
{
    return QStringLiteral("The reader setting [Verify] %1=%2 in %3 is not %4; cards are written without "
                          "being read back until it is mended.")
        .arg(QLatin1String(key), QString::fromStdString(value), file, QLatin1String(takes));
}

// A file saved by a Windows editor starts with a UTF-8 byte-order mark,
// which would otherwise hide a section on the file's first line.
std::string_view WithoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (text.substr(0, kMark.size()) == kMark)
        text.remove_prefix(kMark.size());
    return text;
}

VerifySettings FromProfile(const PrivateProfile &profile, const QString &file, const std::string &reader)
{
    VerifySettings s;
    s.file = file;
    // The notes the desk's sample file writes after each value are gone by
    // the one rule of every section (CarddeskIniValue).
    auto value = [&](const char *key) { return CarddeskIniValue(profile, kSection, key, kRoom).value_or(kAbsent); };

    const std::string &readerText = reader;
    if (readerText.empty())
        return s;
    const auto port = ParseComPortName(readerText);
    if (!port) {
        s.problem = Refused(file, "Reader", readerText, "a port from COM1 to COM9");
        return s;
    }

    VerifySettings wanted = s;
    wanted.readerPort = *port;
    if (const std::string format = value("Format"); format != kAbsent) {
        const auto parsed = ParseReaderFormat(format);
        if (!parsed) {
            s.problem = Refused(file, "Format", format, "ascii, hex, decimal, hex12, w26hex, dez8 or binary");
            return s;
        }
        wanted.format = *parsed;
    }
    if (const std::string delimiter = value("Delimiter"); delimiter != kAbsent && !delimiter.empty()) {
        const auto byte = ParseReaderDelimiter(delimiter);
        if (!byte) {
            s.problem = Refused(file, "Delimiter", delimiter,
                                "tab, cr, lf, space, one character or a byte such as 0x1E");
            return s;
        }
        if (!ReaderFormatTakesDelimiter(wanted.format)) {
            s.problem = QStringLiteral("The reader setting [Verify] Delimiter=%1 in %2 does not go with Format=%3, "
                                       "whose frames end with their own end byte; cards are written without being "
                                       "read back until it is mended.")
                            .arg(QString::fromStdString(delimiter), file,
                                 QLatin1String(ReaderFormatName(wanted.format)));
            return s;
        }
        // A digit of the reader's own would cut every number short.
        const char c = static_cast<char>(*byte);
        const bool isDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        const bool decimal = wanted.format == ReaderFormat::Decimal || wanted.format == ReaderFormat::Dez8;
        if (isDigit && (!decimal || (c >= '0' && c <= '9'))) {
            s.problem = QStringLiteral("The reader setting [Verify] Delimiter=%1 in %2 is a digit a %3 reader "
                                       "sends; cards are written without being read back until it is mended.")
                            .arg(QString::fromStdString(delimiter), file,
                                 QLatin1String(ReaderFormatName(wanted.format)));
            return s;
        }
        wanted.delimiter = byte;
    }
    if (const std::string timeout = value("Timeout"); timeout != kAbsent) {
        const auto seconds = WholeNumber(timeout);
        if (!seconds || *seconds < 1 || *seconds > kLongestTimeout) {
            s.problem = Refused(file, "Timeout", timeout, "a whole number of seconds from 1 to 3600");
            return s;
        }
        wanted.timeout = std::chrono::seconds(*seconds);
    }
    if (const std::string baud = value("Baud"); baud != kAbsent) {
        const auto rate = WholeNumber(baud);
        if (!rate || *rate <= 0 || !LineSettings::parse("baud=" + baud)) {
            s.problem = Refused(file, "Baud", baud, "a line speed such as 9600 or 115200");
            return s;
        }
        wanted.baud = static_cast<int>(*rate);
    }
    return wanted;
}

}  // namespace

VerifySettings VerifySettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                       const QString &deskFile)
{
    const std::pair<std::string_view, const QString *> files[] = {{userText, &userFile}, {deskText, &deskFile}};
    for (const auto &[text, file] : files) {
        const PrivateProfile profile = PrivateProfile::fromText(file->toStdString(), WithoutByteOrderMark(text));
        if (const auto reader = CarddeskIniValue(profile, kSection, "Reader", kRoom))
            return FromProfile(profile, *file, *reader);
    }
    return {};
}

VerifySettings ReadVerifySettings()
{
    const QStringList files = SettingsFiles();
    // PrivateProfile reads a regular file only, and never waits on anything else.
    const PrivateProfile user(files.at(0).toStdString());
    const PrivateProfile desk(files.at(1).toStdString());
    return VerifySettingsFromTexts(user.toText(), files.at(0), desk.toText(), files.at(1));
}

}  // namespace carddesk
