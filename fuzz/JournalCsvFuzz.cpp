// Properties of the journal's CSV writer on any field texts:
// - what it writes is RFC 4180 as an independent reader sees it;
// - the reader gets back every field, byte for byte as UTF-8, in order.
// Input: records split at 0x1E, fields at 0x1F.
#include "fuzz/FuzzCheck.h"
#include "journal/JournalCsv.h"
#include "testsupport/CsvReader.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<std::vector<std::string>> expected;
    QByteArray csv;
    for (const QByteArray &record : input.split('\x1e')) {
        QStringList fields;
        std::vector<std::string> utf8;
        for (const QByteArray &field : record.split('\x1f')) {
            // Invalid UTF-8 becomes replacement characters on the way in;
            // what must survive is the text as the program holds it.
            const QString text = QString::fromUtf8(field);
            fields << text;
            utf8.push_back(text.toUtf8().toStdString());
        }
        csv += CsvRecord(fields);
        expected.push_back(std::move(utf8));
    }
    const auto table = carddesk::testing::ReadCsv(csv.toStdString());
    check(table.has_value());
    check(*table == expected);
    return 0;
}
