#pragma once
// Linnet's record of every number written with the Write button: one line
// per press, CR LF ended, appended to a plain text file that only grows.

#include <QByteArray>
#include <QString>

namespace finch {

// Appends line + "\r\n" to the file at path, creating it when missing. The
// line goes down in one write, so a failure never leaves half a line behind.
// Returns false with a reason for the operator.
bool AppendLogLine(const QString &path, const QByteArray &line, QString *error);

// The text of the number box as bytes of the log's code page (Latin-1 when
// encodingName is empty or unknown here).
QByteArray LogLineBytes(const QString &text, const QString &encodingName);

}  // namespace finch
