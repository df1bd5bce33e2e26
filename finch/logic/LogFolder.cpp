/*
 * Picks the log's folder: the executable's own if it lies outside the system folders and this
 * process may create files there, otherwise the working folder, which is returned unchecked.
 */
#include "finch/logic/LogFolder.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace finch {

namespace {

bool systemFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    for (const char *root : {"/usr", "/bin", "/sbin"}) {
        const QLatin1String r(root);
        // The added slash keeps a folder such as /usrdata from matching /usr.
        if (clean == r || clean.startsWith(r + QLatin1Char('/')))
            return true;
    }
    return false;
}

}  // namespace

QString LogFolder(const QString &executableFolder, const QString &workingFolder)
{
    if (!executableFolder.isEmpty() && !systemFolder(executableFolder) &&
        ::access(QFile::encodeName(executableFolder).constData(), W_OK | X_OK) == 0)
        return executableFolder;
    return workingFolder;
}

}  // namespace finch
