#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The station's record of every attempt: one line appended per attempt, JSON Lines,
// or CSV with a header row when the file's name ends in .csv. Each line is on disk
// (written, flushed and synced) before append() returns, so that it is there before
// the operator sees the result it records.
class StationRecord final {
public:
    // Fields in the order a CSV file gives them.
    static const QStringList& fields();

    // Opens the file for appending; a new or empty CSV file gets its header.
    bool open(const QString& path);
    QString errorString() const { return m_file.errorString(); }
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // One attempt's values by field name; numbers are given as numbers.
    bool append(const QList<QPair<QString, QVariant>>& values);

    static QString csvField(const QString& value);

private:
    bool writeDurably(const QByteArray& bytes);

    QFile m_file;
    bool m_csv = false;
};
