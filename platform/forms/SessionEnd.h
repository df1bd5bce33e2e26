#pragma once
// Ends a program in order when the desk asks it to go: SIGTERM (a shutdown,
// `kill`), SIGHUP (the terminal or the X session gone), SIGINT (Ctrl+C where
// it was started from a terminal) and the session manager's request to save.
// Each is turned into what closing the window by hand does: every window is
// closed, message boxes first, so each program's own close path runs (ports
// flushed and released, settings saved), and then the event loop ends. A
// message box that a close path raises on the way (a failed save) is closed
// as Escape closes it: nobody is there to answer it.
//
// Threads: install once, on the GUI thread, after the application object
// exists. The signal handler only writes one byte to a pipe; the rest runs
// on the GUI thread from the event loop. A second signal that arrives while
// the first is still unhandled (a program wedged in a blocking call) ends the
// process the default way, so an operator or a shutdown is never ignored.

class QApplication;
class QWidget;

namespace carddesk {

// Installs the handlers for the application's lifetime. mainWindow, when
// given, is closed as well even while it is hidden (minimised into the
// notification area), which closing the visible windows alone would miss.
void InstallSessionEnd(QApplication &app, QWidget *mainWindow = nullptr);

// What a signal does, callable directly: close every window, then quit.
void EndSessionInOrder();

// True once the program was asked to end. A request that arrives before the
// main event loop runs (a message box shown while the main window is being
// built has a loop of its own) cannot end a loop that has not started; the
// start-up code asks this before entering it.
bool SessionEnding();

}  // namespace carddesk
