#include "gui/accessiblefactory.h"
#include "gui/qtplatform.h"
#include "gui/station/stationwindow.h"
#include "gui/tarnwick.h"
#include "lineforwarding.h"
#include "platform/portnames.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

int main(int argc, char** argv) {
    Tarnwick app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tarnwick Station: updates every device plugged into a bench."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Save a picture of the window to FILE (PNG) after --screenshot-after, then quit."),
        QStringLiteral("FILE"));
    const QCommandLineOption after(QStringLiteral("screenshot-after"),
                                   QStringLiteral("Milliseconds to wait before the picture (default 5000)."),
                                   QStringLiteral("MS"), QStringLiteral("5000"));
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Run the station profile FILE (it becomes the last one used)."),
        QStringLiteral("FILE"));
    const QCommandLineOption stateFolder(
        QStringLiteral("state-folder"),
        QStringLiteral(
            "Keep the counters, the record's sequence and the PIN's hash in DIR, and the settings."),
        QStringLiteral("DIR"));
    parser.addOptions({profile, stateFolder, screenshot, after});
    parser.process(app);

    QtPlatform platform;
    // The ports a developer or a test adds (simulated devices) join the system's.
    PortNames::addExtraPorts(platform.systemPorts());
    installAccessibleFactory();
    StationWindow::Places places;
    places.stateFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                             .filePath(QStringLiteral("station"));
    places.settingsFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                              .filePath(QStringLiteral("station.ini"));
    if (parser.isSet(stateFolder)) {
        places.stateFolder = QDir(parser.value(stateFolder)).absolutePath();
        places.settingsFile = QDir(places.stateFolder).filePath(QStringLiteral("station.ini"));
    }
    QDir().mkpath(places.stateFolder);
    if (parser.isSet(profile))
        QSettings(places.settingsFile, QSettings::IniFormat)
            .setValue(QStringLiteral("station/profile"), QFileInfo(parser.value(profile)).absoluteFilePath());
    // Outlives the window, which stops it when its run ends.
    LineForwarding forwarding;
    places.forwarding = &forwarding;
    StationWindow window(platform, places);
    window.show();

    QTimer picture;
    if (parser.isSet(screenshot)) {
        picture.setSingleShot(true);
        picture.setInterval(parser.value(after).toInt());
        QObject::connect(&picture, &QTimer::timeout, &window, [&] {
            const bool saved = window.grab().save(parser.value(screenshot), "PNG");
            QCoreApplication::exit(saved ? 0 : 1);
        });
        picture.start();
    }
    return app.exec();
}
