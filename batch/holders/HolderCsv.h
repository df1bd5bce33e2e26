#pragma once
// A list of card holders as spreadsheets save it: the bytes decoded (UTF-8
// with or without a byte-order mark, UTF-16 with one, or the Windows-1252
// older spreadsheets write), the separator found from the file (comma,
// semicolon or tab), and records split as RFC 4180 quotes them, line breaks
// inside quotes included. Each record keeps the physical line it starts on,
// so every complaint about it can name the line an operator finds in an
// editor.

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace carddesk {

struct CsvRow {
    int line = 0;  // the physical line the record starts on, from 1
    QStringList fields;
};

struct HolderText {
    QString encoding;  // "UTF-8", "UTF-8 with BOM", "UTF-16LE", "UTF-16BE", "Windows-1252"
    QString text;
};

// Decodes a whole file: a byte-order mark decides; without one, bytes that
// are valid UTF-8 are UTF-8 and anything else is Windows-1252 (whose every
// byte means a character, so nothing is refused here).
HolderText DecodeHolderBytes(const QByteArray &bytes);
bool IsValidUtf8(const char *data, qsizetype size);

// The separator the file is written with: the one of comma, semicolon and
// tab that splits the first records into the same number of fields, more
// than one; comma when none does.
QChar DetectSeparator(const QString &text);

struct CsvSplit {
    QList<CsvRow> rows;  // blank lines and lines of only separators left out
    // A quote opened and never closed swallows the rest of the file; the
    // line it opened on is reported, as nothing after it can be trusted.
    int unclosedQuoteLine = 0;
};

// progress(done, total) in characters, now and then; stop ends the split
// early (rows so far kept).
using SplitProgress = std::function<void(qsizetype done, qsizetype total)>;
CsvSplit SplitCsv(const QString &text, QChar separator, const SplitProgress &progress = {},
                  const std::atomic_bool *stop = nullptr);

}  // namespace carddesk
