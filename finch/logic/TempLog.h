#pragma once
// Linnet's record of every number written with the Write button: one line
// per press, CR LF ended, appended to a plain text file that only grows.

#include <QByteArray>
#include <QString>

namespace finch {

// Appends line + "\r\n" to the file at path, creating it when missing. A
// line that cannot go down whole (a full disk) is cut back out, so the file
// holds whole lines only. Anything but a regular file (or a link to one)
// under the name is refused without waiting on it. Returns false with a
// reason for the operator.
bool AppendLogLine(const QString &path, const QByteArray &line, QString *error);

// The text of the number box as bytes of the log's code page (Latin-1 when
// encodingName is empty or unknown here).
QByteArray LogLineBytes(const QString &text, const QString &encodingName);

}  // namespace finch
