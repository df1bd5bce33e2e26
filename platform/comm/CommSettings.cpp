/*
 * Turns line-settings text into a CommLineSettings value and back. ParseCommSettings splits the
 * text at its commas, trims each field and hands it to that field's own parser; each parser gives
 * an empty optional for a field it does not accept, and one such field refuses the whole text.
 * FormatCommSettings goes the other way with one fixed spelling per value, so " 9600 ,N,8,1"
 * parsed and formatted comes out as "9600,n,8,1". No state is kept between calls.
 */
#include "platform/comm/CommSettings.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace carddesk {

namespace {

// A rate must stand in this list exactly: 9601 is refused, not rounded to 9600.
constexpr std::array kBaudRates = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200, 28800,
                                   38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

std::optional<int> ParseBaud(const QString &field)
{
    // toInt would take a sign or "+9600"; only plain digits are a rate.
    if (field.isEmpty() || field.size() > 7)
        return std::nullopt;
    for (const QChar c : field) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    // Seven digits at most keep the value below 10,000,000, so toInt cannot overflow. Leading
    // zeros pass: "0009600" is read as 9600.
    const int baud = field.toInt();
    if (std::find(kBaudRates.begin(), kBaudRates.end(), baud) == kBaudRates.end())
        return std::nullopt;
    return baud;
}

std::optional<CommLineSettings::Parity> ParseParity(const QString &field)
{
    if (field.size() != 1)
        return std::nullopt;
    switch (field.at(0).toLower().unicode()) {
    case u'n':
        return CommLineSettings::Parity::None;
    case u'e':
        return CommLineSettings::Parity::Even;
    case u'o':
        return CommLineSettings::Parity::Odd;
    case u'm':
        return CommLineSettings::Parity::Mark;
    case u's':
        return CommLineSettings::Parity::Space;
    default:
        return std::nullopt;
    }
}

std::optional<int> ParseDataBits(const QString &field)
{
    // The size is tested first because at(0) needs a non-empty field.
    if (field.size() != 1 || field.at(0) < u'4' || field.at(0) > u'8')
        return std::nullopt;
    return field.at(0).unicode() - u'0';
}

std::optional<CommLineSettings::StopBits> ParseStopBits(const QString &field)
{
    if (field == u"1")
        return CommLineSettings::StopBits::One;
    if (field == u"1.5")
        return CommLineSettings::StopBits::OneAndHalf;
    if (field == u"2")
        return CommLineSettings::StopBits::Two;
    return std::nullopt;
}

}  // namespace

std::optional<CommLineSettings> ParseCommSettings(const QString &text)
{
    // split keeps empty fields, so "9600,,8,1" still counts four and is refused by ParseParity,
    // while an empty text counts one and stops here.
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return std::nullopt;
    const auto baud = ParseBaud(fields[0].trimmed());
    const auto parity = ParseParity(fields[1].trimmed());
    const auto dataBits = ParseDataBits(fields[2].trimmed());
    const auto stopBits = ParseStopBits(fields[3].trimmed());
    if (!baud || !parity || !dataBits || !stopBits)
        return std::nullopt;
    // The values follow the member order of CommLineSettings; baud and data bits are both int, so
    // swapping them would still compile.
    return CommLineSettings{*baud, *parity, *dataBits, *stopBits};
}

QString FormatCommSettings(const CommLineSettings &settings)
{
    QChar parity = u'n';
    switch (settings.parity) {
    case CommLineSettings::Parity::None:
        parity = u'n';
        break;
    case CommLineSettings::Parity::Even:
        parity = u'e';
        break;
    case CommLineSettings::Parity::Odd:
        parity = u'o';
        break;
    case CommLineSettings::Parity::Mark:
        parity = u'm';
        break;
    case CommLineSettings::Parity::Space:
        parity = u's';
        break;
    }
    QString stop = QStringLiteral("1");
    switch (settings.stopBits) {
    case CommLineSettings::StopBits::One:
        stop = QStringLiteral("1");
        break;
    case CommLineSettings::StopBits::OneAndHalf:
        stop = QStringLiteral("1.5");
        break;
    case CommLineSettings::StopBits::Two:
        stop = QStringLiteral("2");
        break;
    }
    // Each arg fills the lowest-numbered marker left, so the calls must stay in field order.
    return QStringLiteral("%1,%2,%3,%4").arg(settings.baudRate).arg(parity).arg(settings.dataBits).arg(stop);
}

}  // namespace carddesk
