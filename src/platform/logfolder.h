#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where run logs go: the per-user place each system keeps application logs in.
// folderFor() is a pure function of the system, its environment and the home
// folder, so every system's rule can be checked on any of them.
class LogFolder final {
public:
    enum class System { Linux, Windows, MacOS };

    // The system this program was built for; other Unix systems follow the
    // freedesktop rules, as Linux does.
    static System currentSystem();

    // The log folder, with '/' between its parts; empty when neither the
    // environment nor the home folder gives a place to put it.
    static QString folderFor(System system, const QProcessEnvironment& environment, const QString& home);

    // The log folder of this user on this system.
    static QString standard();
};
