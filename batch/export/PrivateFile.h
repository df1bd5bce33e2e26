#pragma once
// A file of holders' personal data (an export, a hand-over sheet) written
// for its owner alone: 0600 whatever the umask, never half-written (a
// temporary file beside it, synced, renamed over it), and an older file of
// the same name replaced whole.

#include <QByteArray>
#include <QString>

namespace carddesk {

bool WritePrivateFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);

}  // namespace carddesk
