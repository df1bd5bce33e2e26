#pragma once
// The one application object of a test program, made on first use and never
// destroyed: tearing it down among the exit handlers would run after Qt's
// own globals are gone. Named as the test asks (a message box's caption
// reads the application's name, so a program's tests name it like the
// program).

class QApplication;
class QCoreApplication;

namespace carddesk::testing {

// A widget application; the first call's name wins. Tests that show windows
// run with QT_QPA_PLATFORM=offscreen.
QApplication &GuiApp(const char *name);
// A core application, unless an application of either kind exists already.
QCoreApplication &CoreApp(const char *name);

}  // namespace carddesk::testing
