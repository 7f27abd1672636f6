#include "gui/tarnwick.h"

Tarnwick::Tarnwick(int& argc, char** argv)
    : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tarnwick"));
    // No display name: the platform would append it to every window's title,
    // and the secondary windows are titled "Warning" and "Please Wait" alone.
    setApplicationVersion(QLatin1String(Version));
    setOrganizationName(QStringLiteral("Halvorn Micro"));
    // Closing the main window ends the program; secondary windows never do.
    setQuitOnLastWindowClosed(false);
}
