#include "platform/logfolder.h"

#include <QDir>

namespace {

// Windows gives its paths with backslashes; the rest of the program, and Qt,
// join and compare them with forward slashes.
QString withSlashes(QString path) {
    return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

QString below(const QString& base, const QString& rest) {
    if (base.isEmpty())
        return {};
    return withSlashes(base + QLatin1Char('/') + rest);
}

} // namespace

LogFolder::System LogFolder::currentSystem() {
#if defined(Q_OS_WIN)
    return System::Windows;
#elif defined(Q_OS_MACOS)
    return System::MacOS;
#else
    return System::Linux;
#endif
}

QString LogFolder::folderFor(System system, const QProcessEnvironment& environment, const QString& home) {
    switch (system) {
    case System::Windows: {
        const QString localAppData = environment.value(QStringLiteral("LOCALAPPDATA"));
        if (!localAppData.isEmpty())
            return below(localAppData, QStringLiteral("Tarnwick/logs"));
        // The folder LOCALAPPDATA names on every Windows since Vista, for a
        // process started with a stripped environment.
        return below(home, QStringLiteral("AppData/Local/Tarnwick/logs"));
    }
    case System::MacOS:
        return below(home, QStringLiteral("Library/Logs/Tarnwick"));
    case System::Linux:
        break;
    }
    // The XDG base directory rules ignore a relative XDG_STATE_HOME as invalid.
    const QString stateHome = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (stateHome.startsWith(QLatin1Char('/')))
        return below(stateHome, QStringLiteral("tarnwick/logs"));
    return below(home, QStringLiteral(".local/state/tarnwick/logs"));
}

QString LogFolder::standard() {
    return folderFor(currentSystem(), QProcessEnvironment::systemEnvironment(), QDir::homePath());
}
