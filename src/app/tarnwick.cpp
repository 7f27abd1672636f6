#include "app/tarnwick.h"

Tarnwick::Tarnwick(int& argc, char** argv)
    : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tarnwick"));
    setApplicationDisplayName(QStringLiteral("Tarnwick!"));
    setApplicationVersion(QLatin1String(Version));
    setOrganizationName(QStringLiteral("Halvorn Micro"));
    // Closing the main window ends the program; secondary windows never do.
    setQuitOnLastWindowClosed(false);
}
