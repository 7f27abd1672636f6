#include "clioptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

CliOptions usageError(const QString& text) {
    CliOptions options;
    options.error = text;
    return options;
}

const QString UsageLines =
    QStringLiteral("Usage:\n"
                   "  tarnwick-cli ports\n"
                   "  tarnwick-cli scan [--port NAME]... [--json] [--log-dir DIR]\n"
                   "  tarnwick-cli update FILE (--port NAME... | --all) [--recovery] [--json]\n"
                   "                      [--log-dir DIR]\n"
                   "  tarnwick-cli station FILE [--port NAME]... [--expect-version LABEL]\n"
                   "                       [--record PATH] [--station-name NAME] [--settle MS]\n"
                   "                       [--database URL] [--json] [--log-dir DIR]\n"
                   "  tarnwick-cli report --database URL [--since DAY] [--station NAME]\n"
                   "                      [--json | --csv]\n"
                   "  tarnwick-cli --help | --version\n");

// A day as YYYY-MM-DD, "today", "yesterday" or "7d" (seven days back); invalid when none.
QDate dayFrom(const QString& text) {
    const QDate today = QDate::currentDate();
    if (text == QLatin1String("today"))
        return today;
    if (text == QLatin1String("yesterday"))
        return today.addDays(-1);
    static const QRegularExpression daysBack(QStringLiteral("^(\\d{1,5})d$"));
    const auto match = daysBack.match(text);
    if (match.hasMatch())
        return today.addDays(-match.captured(1).toInt());
    return QDate::fromString(text, Qt::ISODate);
}

} // namespace

CliOptions CliOptions::parse(const QStringList& arguments) {
    // Help and the version answer whatever else the line holds.
    for (const auto& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            CliOptions options;
            options.command = Command::Help;
            return options;
        }
        if (argument == QLatin1String("--version")) {
            CliOptions options;
            options.command = Command::Version;
            return options;
        }
    }

    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption all(QStringLiteral("all"));
    const QCommandLineOption recovery(QStringLiteral("recovery"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption logDir(QStringLiteral("log-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption expectVersion(QStringLiteral("expect-version"), QString(),
                                           QStringLiteral("LABEL"));
    const QCommandLineOption record(QStringLiteral("record"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption stationName(QStringLiteral("station-name"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption settle(QStringLiteral("settle"), QString(), QStringLiteral("MS"));
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("URL"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("DAY"));
    const QCommandLineOption onlyStation(QStringLiteral("station"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions({port, all, recovery, json, logDir, expectVersion, record, stationName, settle,
                       database, since, onlyStation, csv});
    // The parser's own words for a value left out name no option of ours.
    const auto last = arguments.isEmpty() ? QString() : arguments.constLast();
    if (last == QLatin1String("--port"))
        return usageError(QStringLiteral("--port needs a port name."));
    if (last == QLatin1String("--log-dir"))
        return usageError(QStringLiteral("--log-dir needs a folder."));
    if (last == QLatin1String("--expect-version"))
        return usageError(QStringLiteral("--expect-version needs a version label such as v1.2.4."));
    if (last == QLatin1String("--record"))
        return usageError(QStringLiteral("--record needs a file."));
    if (last == QLatin1String("--station-name"))
        return usageError(QStringLiteral("--station-name needs a name."));
    const QString settleWords =
        QStringLiteral("--settle takes a whole number of milliseconds from 0 to 60000, such as 1000.");
    if (last == QLatin1String("--settle"))
        return usageError(settleWords);
    if (last == QLatin1String("--database"))
        return usageError(QStringLiteral("--database needs a connection string or a postgresql:// URL."));
    if (last == QLatin1String("--since"))
        return usageError(QStringLiteral("--since needs a day such as 2026-03-01, today, yesterday or 7d."));
    if (last == QLatin1String("--station"))
        return usageError(QStringLiteral("--station needs a station's name."));
    // The parser takes its first argument for the program's name.
    if (!parser.parse(QStringList{QStringLiteral("tarnwick-cli")} + arguments)) {
        const auto unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const auto& name = unknown.constFirst();
            return usageError(QStringLiteral("unknown option %1%2.")
                                  .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        return usageError(parser.errorText());
    }

    CliOptions options;
    options.ports = parser.values(port);
    options.all = parser.isSet(all);
    options.recovery = parser.isSet(recovery);
    options.json = parser.isSet(json);
    options.logDir = parser.value(logDir);
    if (parser.isSet(logDir) && options.logDir.isEmpty())
        return usageError(QStringLiteral("--log-dir needs a folder."));
    options.expectVersion = parser.value(expectVersion);
    options.record = parser.value(record);
    options.stationName = parser.value(stationName);
    options.database = parser.value(database);
    options.stationFilter = parser.value(onlyStation);
    options.csv = parser.isSet(csv);
    const bool reportOptions = parser.isSet(since) || parser.isSet(onlyStation) || options.csv;
    if (parser.isSet(database) && options.database.trimmed().isEmpty())
        return usageError(QStringLiteral("--database needs a connection string or a postgresql:// URL."));
    if (parser.isSet(since)) {
        options.since = dayFrom(parser.value(since));
        if (!options.since.isValid())
            return usageError(
                QStringLiteral("--since takes a day such as 2026-03-01, today, yesterday or 7d."));
    }
    if (parser.isSet(settle)) {
        bool ok = false;
        const QString value = parser.value(settle);
        options.settleMs = value.toInt(&ok);
        // Digits only: no sign, no unit, no spaces.
        if (!ok || !QRegularExpression(QStringLiteral("^\\d+$")).match(value).hasMatch() ||
            options.settleMs > 60000)
            return usageError(settleWords);
    }
    const bool stationOptions = parser.isSet(expectVersion) || parser.isSet(record) ||
                                parser.isSet(stationName) || parser.isSet(settle);
    const bool portGiven = !options.ports.isEmpty();
    if (options.ports.contains(QString()))
        return usageError(QStringLiteral("--port needs a port name."));

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given."));
    const QString command = positional.takeFirst();
    if (command == QLatin1String("ports")) {
        options.command = Command::Ports;
        if (!positional.isEmpty() || portGiven || options.all || options.recovery || options.json ||
            parser.isSet(logDir) || stationOptions || reportOptions || parser.isSet(database))
            return usageError(QStringLiteral("ports takes no arguments."));
    } else if (command == QLatin1String("scan")) {
        options.command = Command::Scan;
        if (!positional.isEmpty())
            return usageError(QStringLiteral("scan takes no file: %1.").arg(positional.first()));
        if (options.all || options.recovery || stationOptions || reportOptions || parser.isSet(database))
            return usageError(QStringLiteral("scan takes only --port, --json and --log-dir."));
    } else if (command == QLatin1String("update")) {
        options.command = Command::Update;
        if (positional.isEmpty())
            return usageError(QStringLiteral("update needs a firmware file."));
        if (positional.size() > 1)
            return usageError(
                QStringLiteral("update takes one firmware file, not %1.").arg(positional.size()));
        options.file = positional.first();
        if (portGiven && options.all)
            return usageError(QStringLiteral("give either --port or --all, not both."));
        if (!portGiven && !options.all)
            return usageError(QStringLiteral("update needs --port NAME (once per device) or --all."));
        if (stationOptions || parser.isSet(database))
            return usageError(QStringLiteral(
                "--expect-version, --record, --station-name, --settle and --database are for station."));
        if (reportOptions)
            return usageError(QStringLiteral("--since, --station and --csv are for report."));
        // A device waiting in its bootloader does not answer the identify probe, so
        // --all could never find one.
        if (options.recovery && !portGiven)
            return usageError(QStringLiteral("--recovery needs --port: a device in its bootloader "
                                             "cannot be found by a scan."));
    } else if (command == QLatin1String("station")) {
        options.command = Command::Station;
        if (positional.isEmpty())
            return usageError(QStringLiteral("station needs a firmware file."));
        if (positional.size() > 1)
            return usageError(
                QStringLiteral("station takes one firmware file, not %1.").arg(positional.size()));
        options.file = positional.first();
        if (options.all || options.recovery)
            return usageError(QStringLiteral("station takes every port, or those named with --port; "
                                             "a device waiting in its bootloader is not taken."));
        if (parser.isSet(expectVersion) && !QRegularExpression(QStringLiteral("^v\\d+\\.\\d+\\.\\d+$"))
                                                .match(options.expectVersion)
                                                .hasMatch())
            return usageError(
                QStringLiteral("--expect-version takes a label as devices show it, such as v1.2.4."));
        if (parser.isSet(record) && options.record.isEmpty())
            return usageError(QStringLiteral("--record needs a file."));
        if (parser.isSet(stationName) && options.stationName.trimmed().isEmpty())
            return usageError(QStringLiteral("--station-name needs a name."));
        if (parser.isSet(stationName) &&
            QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")).match(options.stationName).hasMatch())
            return usageError(QStringLiteral("--station-name takes a name on one line."));
        if (reportOptions)
            return usageError(QStringLiteral("--since, --station and --csv are for report."));
    } else if (command == QLatin1String("report")) {
        options.command = Command::Report;
        if (!positional.isEmpty())
            return usageError(QStringLiteral("report takes no file: %1.").arg(positional.first()));
        if (!parser.isSet(database))
            return usageError(QStringLiteral("report needs --database URL."));
        if (portGiven || options.all || options.recovery || stationOptions || parser.isSet(logDir))
            return usageError(
                QStringLiteral("report takes only --database, --since, --station, --json and --csv."));
        if (options.json && options.csv)
            return usageError(QStringLiteral("give either --json or --csv, not both."));
    } else {
        return usageError(QStringLiteral("unknown command %1.").arg(command));
    }
    return options;
}

QString CliOptions::usageLines() {
    return UsageLines;
}

QString CliOptions::usage() {
    return UsageLines +
           QStringLiteral(
               "\n"
               "Updates the firmware of Orvane and Pellix camera accessories over their serial\n"
               "bootloader, several devices at once.\n"
               "\n"
               "Commands:\n"
               "  ports        list the serial ports, one a line: NAME<TAB>DRIVER\n"
               "  scan         ask the named ports (every port when none is named) to identify\n"
               "               their device: NAME<TAB>MODEL<TAB>VERSION for each device found\n"
               "  update FILE  check FILE, then write it to the device on each named port, all at\n"
               "               the same time; a device of another product than FILE's is not\n"
               "               touched\n"
               "  report       the line's figures from its database: attempts per day, station,\n"
               "               slot, product and firmware; first-pass and final yield; failures\n"
               "               by reason\n"
               "  station FILE\n"
               "               check FILE, then watch the ports (every USB serial port, or\n"
               "               those named with --port) until Ctrl+C: each device plugged in\n"
               "               is identified once it has settled (--settle) and, if it is\n"
               "               FILE's product, written at once, once, and its result shown\n"
               "               until it is removed; one waiting in the bootloader of FILE's\n"
               "               product is brought back as --recovery does; on a port that\n"
               "               stays, a repeated probe sees devices come and go\n"
               "\n"
               "Options:\n"
               "  --port NAME  a port as 'ports' lists it, or a path such as /dev/ttyUSB0;\n"
               "               repeat it for each device (station: also a shell pattern such as\n"
               "               '/dev/serial/by-path/*usb-0:1.*')\n"
               "  --all        every port whose device answers the identify probe\n"
               "  --recovery   the devices wait in their bootloader after an interrupted update:\n"
               "               no identify probe and no restart request; needs --port\n"
               "  --json       one JSON object a line on standard output instead of progress\n"
               "               and the summary: events found, connected, progress, finished,\n"
               "               failed, and a last summary (scan: found, then summary; station:\n"
               "               plugged, found, progress, finished, current, failed, removed,\n"
               "               in-use, record-failed, database, then summary)\n"
               "  --log-dir DIR\n"
               "               keep each device's log in DIR instead of the user's log folder\n"
               "               (~/.local/state/tarnwick/logs on Linux, %LOCALAPPDATA%\\Tarnwick\\logs\n"
               "               on Windows, ~/Library/Logs/Tarnwick on macOS)\n"
               "  --expect-version LABEL\n"
               "               station: a device already showing LABEL (such as v1.2.4) is\n"
               "               recorded as current and not written; a new firmware that announces\n"
               "               another label is a failure\n"
               "  --record PATH\n"
               "               station: append one line per attempt to PATH, flushed before the\n"
               "               result shows: JSON Lines, or CSV with a header when PATH ends in\n"
               "               .csv; each line numbered (seq) for the station; its counters\n"
               "               and numbering are kept in the folder PATH.state beside it\n"
               "  --station-name NAME\n"
               "               station: the station's name in its record (default: the host's\n"
               "               name)\n"
               "  --settle MS  station: how long a port that appears is left before its first\n"
               "               probe, in milliseconds (0 to 60000; default 1000): time for a\n"
               "               freshly plugged adapter to become usable\n"
               "               .csv\n"
               "  --database URL\n"
               "               station: send every record also to the line's shared PostgreSQL\n"
               "               database, from an outbox that waits out the network; report: read\n"
               "               the figures from it. URL is a libpq connection string\n"
               "               ('host=db dbname=line user=tarnwick_station sslmode=require') or\n"
               "               a postgresql:// URL; the password comes from the password file\n"
               "               (~/.pgpass, PGPASSFILE) or a service file, never from URL\n"
               "  --since DAY  report: from DAY on: YYYY-MM-DD, today, yesterday or Nd (N days\n"
               "               back)\n"
               "  --station NAME\n"
               "               report: only the station NAME\n"
               "  --csv        report: CSV, each view with its header, a blank line between\n"
               "  --help       this text\n"
               "  --version    the tool's version\n"
               "\n"
               "Progress is redrawn in place on a terminal and written as plain lines (each\n"
               "stage, every 10 %) otherwise. Messages for people go to standard error.\n"
               "\n"
               "Exit status:\n"
               "  0    every device was updated (scan: at least one device answered; station:\n"
               "       no attempt failed)\n"
               "  1    usage error\n"
               "  2    FILE was refused; no port was opened\n"
               "  3    no device found, a device of another product than FILE's, or a port\n"
               "       that could not be opened\n"
               "  4    a device stopped answering (no bootloader reply within 5 s, no\n"
               "       acknowledgement within 2 s, or no whole version label from its new\n"
               "       firmware within 10 s), or its port vanished during the update\n"
               "  5    a device's bootloader reported an error (checksum error, verification\n"
               "       failed, bootloader protection tripped, unknown command)\n"
               "  6    station: a new firmware announced another version than --expect-version\n"
               "  7    station: the record could not be written; no device was taken after that\n"
               "  8    report: the database could not be reached or refused the connection\n"
               "  9    report: the database's tables are missing or newer than this tool's\n"
               "  130  interrupted (SIGINT or SIGTERM); each device's state is reported\n"
               "With several devices the status is the highest among them; 7 outranks 3 to 6\n"
               "(those are in the record) and gives way to 130 (devices stopped mid-write wait\n"
               "in their bootloader). A station stops taking devices at the first Ctrl+C, or\n"
               "when its terminal closes (SIGHUP), and lets those being written finish; a\n"
               "second Ctrl+C stops them at once. update lets its devices finish when its\n"
               "terminal closes.\n"
               "\n"
               "A device left in its bootloader is brought back with\n"
               "  tarnwick-cli update FILE --recovery --port NAME\n"
               "\n"
               "Developer aid: TARNWICK_EXTRA_PORTS lists further ports (pseudo-terminals of the\n"
               "device simulator), separated by ':' (';' on Windows), after the system's; a\n"
               "folder there stands for the links to terminals in it, each a port named as the\n"
               "link, read again whenever the ports are listed (remove a link to unplug it).\n"
               "A station hears ports come and go from the system (udev, the serial-port map,\n"
               "IOKit) and reads the whole list every 5 s as well; TARNWICK_PORT_RESCAN_MS\n"
               "sets that period, and TARNWICK_NO_PORT_WATCH=1 leaves it the only means.\n");
}
