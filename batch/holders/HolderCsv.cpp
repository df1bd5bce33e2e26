/*
 * Turns the raw bytes of a spreadsheet's CSV file into rows of text fields. DecodeHolderBytes
 * comes first, as the other steps work on decoded characters; DetectSeparator tries each candidate
 * by running SplitCsv on a sample, and SplitCsv then does the full split with the separator it is
 * handed. The functions share no changing state and return what they find, so malformed input
 * shows in the result, as a fallback encoding or the line of an unclosed quote.
 */
#include "batch/holders/HolderCsv.h"

#include <array>

namespace carddesk {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes it
// leaves unassigned read as the C1 controls of the same value, as browsers
// read them, so a byte is never lost.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString FromCp1252(const char *data, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    QChar *o = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        // char may be signed, and a byte such as 0x80 would then be negative; as unsigned it picks
        // entry 0 of the table, the euro sign.
        const auto b = static_cast<unsigned char>(data[i]);
        o[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

QString FromUtf16(const char *data, qsizetype size, bool bigEndian)
{
    // The division drops an odd last byte. Surrogate pairs need no special care, as each half is
    // copied as its own QChar.
    const qsizetype n = size / 2;
    QString out(n, Qt::Uninitialized);
    QChar *o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(data[2 * i]);
        const auto b = static_cast<unsigned char>(data[2 * i + 1]);
        o[i] = QChar(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return out;
}

}  // namespace

// Goes sequence by sequence: the lead byte sets how many continuation bytes follow and the least
// code point that length may carry. C0 AF decodes to 0x2F, below 0x80, and is refused as overlong.
// Empty input is valid.
bool IsValidUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        std::uint32_t cp = 0;
        std::uint32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // end - p counts the lead byte too, so a sequence needs more + 1 bytes; without this check
        // the loop below could read past the end.
        if (end - p <= more) {
            return false;
        }
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (p[k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end are
        // what a Windows-1252 file's accented letters look like to a lax check.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += more + 1;
    }
    return true;
}

HolderText DecodeHolderBytes(const QByteArray &bytes)
{
    const char *d = bytes.constData();
    const qsizetype n = bytes.size();
    // Marks are tested before the plain UTF-8 check and cut off, or the mark would stick to the
    // first heading.
    if (n >= 3 && bytes.startsWith("\xEF\xBB\xBF")) {
        return {QStringLiteral("UTF-8 with BOM"), QString::fromUtf8(d + 3, n - 3)};
    }
    if (n >= 2 && bytes.startsWith("\xFF\xFE")) {
        return {QStringLiteral("UTF-16LE"), FromUtf16(d + 2, n - 2, false)};
    }
    if (n >= 2 && bytes.startsWith("\xFE\xFF")) {
        return {QStringLiteral("UTF-16BE"), FromUtf16(d + 2, n - 2, true)};
    }
    if (IsValidUtf8(d, n)) {
        return {QStringLiteral("UTF-8"), QString::fromUtf8(d, n)};
    }
    return {QStringLiteral("Windows-1252"), FromCp1252(d, n)};
}

CsvSplit SplitCsv(const QString &text, QChar separator, const SplitProgress &progress, const std::atomic_bool *stop)
{
    CsvSplit out;
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    const char16_t sep = separator.unicode();
    int line = 1;
    qsizetype i = 0;
    qsizetype nextReport = 0;
    constexpr qsizetype kReportEvery = 256 * 1024;

    while (i < n) {
        // Runs between records only, first at position 0 and then after at least 262144 more
        // characters, so one long record delays both a stop and a report.
        if (i >= nextReport) {
            if (stop && stop->load(std::memory_order_relaxed)) {
                return out;
            }
            if (progress) {
                progress(i, n);
            }
            nextReport = i + kReportEvery;
        }
        CsvRow row;
        row.line = line;
        QString field;
        bool anyText = false;
        // One record: fields until an unquoted line end or the text's end.
        while (true) {
            bool quoted = false;
            if (i < n && p[i].unicode() == u'"') {
                quoted = true;
                ++i;
                while (true) {
                    if (i >= n) {
                        // Records finished earlier stay in the result; the one in progress is
                        // dropped.
                        out.unclosedQuoteLine = row.line;
                        return out;
                    }
                    const char16_t c = p[i].unicode();
                    if (c == u'"') {
                        if (i + 1 < n && p[i + 1].unicode() == u'"') {
                            field += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == u'\r' || c == u'\n') {
                        // A line break kept inside a field counts as lines
                        // of the file, so later records keep their numbers.
                        if (c == u'\r' && i + 1 < n && p[i + 1].unicode() == u'\n') {
                            // CR and LF together count as one line: the CR is added here and the
                            // LF by the common append below.
                            field += u'\r';
                            ++i;
                        }
                        ++line;
                    }
                    field += p[i];
                    ++i;
                }
            }
            // Unquoted text, or what a lax writer left after a closing quote.
            const qsizetype start = i;
            while (i < n) {
                const char16_t c = p[i].unicode();
                if (c == sep || c == u'\r' || c == u'\n') {
                    break;
                }
                ++i;
            }
            // Appends to what the quotes held, so "ab"c gives abc. A quote is special only as a
            // field's first character; in a"b it is plain text.
            if (i > start) {
                field += QStringView(p + start, i - start);
            }
            if (quoted || !field.isEmpty()) {
                anyText = anyText || !field.trimmed().isEmpty();
            }
            row.fields.append(field);
            field.clear();
            // A separator is followed by another field even at the end of the text, so a record
            // written as "a," has two fields, the second empty.
            if (i < n && p[i].unicode() == sep) {
                ++i;
                continue;
            }
            break;
        }
        // The record's line end.
        if (i < n && p[i].unicode() == u'\r') {
            ++i;
            if (i < n && p[i].unicode() == u'\n') {
                ++i;
            }
            ++line;
        } else if (i < n && p[i].unicode() == u'\n') {
            ++i;
            ++line;
        }
        // The line was already counted above, so leaving out a blank record does not shift later
        // line numbers.
        if (anyText) {
            out.rows.append(std::move(row));
        }
    }
    if (progress) {
        progress(n, n);
    }
    return out;
}

QChar DetectSeparator(const QString &text)
{
    // A few records are enough to tell; a name with a comma in quotes does
    // not count, as the split honours quotes.
    constexpr int kSample = 20;
    qsizetype sampleEnd = text.size();
    int lines = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Forty line feeds leave room for blank lines and breaks inside quotes, as at most the
        // first twenty rows are compared.
        if (text.at(i) == u'\n' && ++lines >= kSample * 2) {
            sampleEnd = i + 1;
            break;
        }
    }
    const QString sample = text.left(sampleEnd);
    QChar best = u',';
    int bestFields = 1;
    bool bestSteady = false;
    for (const QChar candidate : {QChar(u','), QChar(u';'), QChar(u'\t')}) {
        const CsvSplit split = SplitCsv(sample, candidate);
        if (split.rows.isEmpty()) {
            continue;
        }
        const int fields = int(split.rows.first().fields.size());
        bool steady = true;
        // The last sampled row may have been cut by the sample's end.
        for (qsizetype r = 1; r + 1 < split.rows.size() && r < kSample; ++r) {
            if (split.rows.at(r).fields.size() != fields) {
                steady = false;
            }
        }
        if (fields < 2) {
            continue;
        }
        // An even split beats an uneven one whatever the field counts; between equals more fields
        // win, and a tie keeps the earlier candidate, comma before semicolon before tab. With the
        // rows name;id and Doe, Jo;7 the comma leaves the first row one field and was passed over
        // above, so the semicolon wins.
        if ((steady && !bestSteady) || (steady == bestSteady && fields > bestFields)) {
            best = candidate;
            bestFields = fields;
            bestSteady = steady;
        }
    }
    return best;
}

}  // namespace carddesk
