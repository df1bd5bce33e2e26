// Properties of the holders file's reader and the export's writer on any
// input:
// - the reader takes any bytes without failing, and each record it finds
//   starts on a line at or after the one before it, within the file;
// - what the export writes for any fields (comma, semicolon or tab between
//   them) the reader splits back into the same fields, in order, once a text
//   cell made inert for spreadsheets has its apostrophe taken off; records
//   of only blanks, which the reader passes over, excepted.
// Input: its first byte picks the separator; then records split at 0x1E,
// fields at 0x1F.
#include "batch/export/CardExport.h"
#include "batch/holders/HolderImport.h"
#include "fuzz/FuzzCheck.h"

#include <QStringDecoder>

#include <cstdint>

using namespace carddesk;

namespace {

bool Guarded(const QString &field)
{
    return !field.isEmpty() && QStringLiteral("=+-@\t\r'").contains(field.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char *const text = reinterpret_cast<const char *>(data);

    // Any bytes as a holders file.
    const QByteArray raw(text + 1, qsizetype(size - 1));
    const HolderFile file = ReadHolderFile(raw);
    const int lines = int(raw.count('\n') + raw.count('\r')) + 1;
    int last = 0;
    for (const CsvRow &row : file.rows) {
        check(row.line >= last && row.line >= 1 && row.line <= lines);
        last = row.line;
    }

    // Fields through the writer and back through the reader.
    const QChar separator = data[0] % 3 == 0 ? QChar(u',') : data[0] % 3 == 1 ? QChar(u';') : QChar(u'\t');
    QList<QStringList> expected;
    QByteArray csv;
    std::size_t at = 1;
    for (bool lastRecord = false; !lastRecord;) {
        QStringList fields;
        bool anyText = false;
        for (bool lastField = false; !lastField;) {
            std::size_t end = at;
            while (end < size && text[end] != '\x1e' && text[end] != '\x1f')
                ++end;
            lastField = end >= size || text[end] == '\x1e';
            lastRecord = end >= size;
            const QString field = QString::fromUtf8(text + std::min(at, size), qsizetype(end - std::min(at, end)));
            if (!fields.isEmpty())
                csv += char(separator.unicode());
            AppendExportField(csv, field, ExportCell::Text, separator);
            fields << field;
            // The reader passes over a record of blanks as it reads it: a
            // guarded cell's apostrophe is no blank.
            anyText = anyText || !field.trimmed().isEmpty() || (!field.isEmpty() && Guarded(field));
            at = end + 1;
        }
        csv += "\r\n";
        if (anyText)
            expected.append(fields);
    }
    // A byte-order mark that a field starts with is the field's, not the
    // file's: the decoder keeps it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const CsvSplit split = SplitCsv(utf8.decode(csv), separator);
    check(split.unclosedQuoteLine == 0);
    check(split.rows.size() == expected.size());
    for (qsizetype r = 0; r < split.rows.size(); ++r) {
        QStringList got = split.rows[r].fields;
        check(got.size() == expected[r].size());
        for (qsizetype f = 0; f < got.size(); ++f) {
            const QString &want = expected[r][f];
            check(got[f] == (Guarded(want) ? QStringLiteral("'") + want : want));
        }
    }
    return 0;
}
