#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// The command line, read without touching a port or a file.
struct CliOptions {
    enum class Command { None, Help, Version, Ports, Scan, Update, Station, Report };

    Command command = Command::None;
    QString file;
    QStringList ports;
    bool all = false;
    bool recovery = false;
    bool json = false;
    // Where each device's log goes; empty: the user's log folder.
    QString logDir;
    // station: the version every device must end up announcing, and the record's file.
    QString expectVersion;
    QString record;
    // station and report: the line's shared database (a libpq connection string or URL).
    QString database;
    // report: from this day on (invalid: every day), one station's (empty: all), as CSV.
    QDate since;
    QString stationFilter;
    bool csv = false;
    // station: the name its record lines give it; empty: the host's name.
    QString stationName;
    // station: how long a port that appears is left before its first probe; -1: the default.
    int settleMs = -1;
    // Set when the command line is wrong: what is wrong, in one sentence.
    QString error;

    static CliOptions parse(const QStringList& arguments);
    // The --help text, which documents every exit status.
    static QString usage();
    // Its first lines, the commands' forms, which a usage error repeats.
    static QString usageLines();
};
