// Properties of the journal's CSV writer on any field texts:
// - what it writes is RFC 4180 as an independent reader sees it;
// - the reader gets back every field, byte for byte as UTF-8, in order, once
//   a text cell made inert for spreadsheets is read as recorded.
// Input: records split at 0x1E, fields at 0x1F.
#include "fuzz/FuzzCheck.h"
#include "journal/viewer/JournalCsv.h"
#include "testsupport/CsvReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Cut in place: splitting copies of the input cost more allocations
    // than the writer under test makes.
    const char *const text = reinterpret_cast<const char *>(data);
    std::vector<std::vector<std::string>> expected;
    QByteArray csv;
    QStringList fields;
    std::size_t at = 0;
    for (bool lastRecord = false; !lastRecord;) {
        fields.clear();
        std::vector<std::string> utf8;
        for (bool lastField = false; !lastField;) {
            std::size_t end = at;
            while (end < size && text[end] != '\x1e' && text[end] != '\x1f')
                ++end;
            lastField = end == size || text[end] == '\x1e';
            lastRecord = end == size;
            // Invalid UTF-8 becomes replacement characters on the way in;
            // what must survive is the text as the program holds it.
            const QString field = QString::fromUtf8(text + at, qsizetype(end - at));
            fields << field;
            utf8.push_back(field.toStdString());
            at = end + 1;
        }
        csv += CsvRecord(fields);
        expected.push_back(std::move(utf8));
    }
    auto table = carddesk::testing::ReadCsv(std::string_view(csv.constData(), std::size_t(csv.size())));
    check(table.has_value());
    for (auto &record : *table)
        for (std::string &field : record)
            field = CsvTextAsRecorded(QString::fromStdString(field)).toStdString();
    check(*table == expected);
    return 0;
}
