#pragma once
// Where Linnet keeps Temp.txt. A desk that runs the program from its own
// folder finds the log beside the executable, as it always has; an installed
// copy lives in a folder that is not ours to write (/usr/bin), so its log
// goes to the working folder, which the menu's launcher makes per user.

#include <QString>

namespace finch {

// executableFolder when Temp.txt can be written there, else workingFolder.
// A folder under /usr, /bin or /sbin never counts as writable: those belong
// to the package system, even for root.
QString LogFolder(const QString &executableFolder, const QString &workingFolder);

}  // namespace finch
