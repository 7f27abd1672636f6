#pragma once

#include "platform/portinfo.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a run log says before its first line: which program on which system,
// the port and its adapter, the firmware file and the product. A scan has no
// firmware file or product; their fields stay empty and the header says so.
struct RunLogHeader {
    QString version; // "1.2.0"
    QString build;   // the caller's build text: variant, commit, date
    QString system;  // operating system, kernel and processor
    PortInfo port{}; // an empty name: the run has no port of its own (a scan)
    QString firmwarePath{};
    qint64 firmwareSize = -1;
    QString firmwareSha256{};  // lower-case hex
    QString firmwareProblem{}; // why size and digest are missing, for a file that could not be read
    QString product{};

    // Version and build as given, the system from what it reports about itself.
    static RunLogHeader describing(const QString& version, const QString& build);

    // Fills the firmware file's path, size and SHA-256, reading the file in
    // pieces so a large file never sits in memory whole.
    void setFirmwareFile(const QString& path);

    // The header as the log's first lines.
    QStringList lines() const;
};
