#pragma once
// An RFC 4180 reader written from the grammar alone, for checking what our
// CSV writers produce: records end in CRLF, fields are separated by commas,
// a field in double quotes may hold commas, CR, LF and doubled quotes, and
// anything else in a quoted field (a lone quote, text after the closing
// quote) makes the text invalid.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carddesk::testing {

using CsvTable = std::vector<std::vector<std::string>>;

// nullopt when the text is not RFC 4180 with CRLF line ends and a final CRLF.
inline std::optional<CsvTable> ReadCsv(std::string_view text)
{
    CsvTable table;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> record;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size())
                        return std::nullopt;
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"')
                        return std::nullopt;
                    field += text[i++];
                }
            }
            record.push_back(std::move(field));
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (text.substr(i, 2) == "\r\n") {
                i += 2;
                break;
            }
            return std::nullopt;
        }
        table.push_back(std::move(record));
    }
    return table;
}

}  // namespace carddesk::testing
