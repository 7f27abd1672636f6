#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// The station's record of every attempt: one line appended per attempt, JSON Lines,
// or CSV with a header row when the file's name ends in .csv. Each line is on disk
// (written and synced) before append() returns, so that it is there before the
// operator sees the result it records, and it is there whole or not at all.
//
// The path is opened for each line and closed after it, rather than held: a record
// renamed, deleted or replaced while the station runs (a spreadsheet saves by writing
// a new file and renaming it over the old one) takes the next line at the path the
// operator named, and on Windows our handle never stands in the way of that save.
// A line every few seconds makes the extra open and close cost nothing that shows.
class StationRecord final {
public:
    // Fields in the order a CSV file gives them. Those added since the first
    // version come last, so a column keeps its place in files written before.
    static const QStringList& fields();

    // Checks that the path takes lines; a new or empty CSV file gets its header.
    bool open(const QString& path);
    // The system's words for the last failure.
    QString errorString() const { return m_error; }
    // Something the operator should know that stops nothing (an older CSV file's
    // columns); empty when all is well.
    QString warning() const { return m_warning; }
    bool isOpen() const { return m_open; }
    QString path() const { return m_path; }

    // One attempt's values by field name; numbers are given as numbers. False when the
    // line could not be written whole, and the file is then as it was before it; the
    // record stays open, so the next line is tried again.
    bool append(const QList<QPair<QString, QVariant>>& values);

    // A text value as a CSV field: quoted as RFC 4180 asks, and never taken by a
    // spreadsheet for a formula.
    static QString csvField(const QString& value);

    // The lines of a record as text by field name, the way they were given: a CSV
    // cell that a spreadsheet was kept from reading as a number or a formula gives
    // back its text. Only the last tailBytes are read when that is less than the
    // file (the first, partial line then dropped); *whole says whether the file was
    // read from its start. Lines that cannot be read (torn by a crash) are skipped.
    using Line = QHash<QString, QString>;
    static QList<Line> read(const QString& path, qint64 tailBytes = -1, bool* whole = nullptr);
    // One CSV row's cells as a spreadsheet shows them: quotes and the guards taken off.
    static QStringList csvCells(const QByteArray& row);

private:
    QByteArray csvLine(const QList<QPair<QString, QVariant>>& values) const;
    bool write(const QByteArray& line, bool opening);
    void takeColumns();

    QString m_path;
    QString m_error;
    bool m_open = false;
    bool m_csv = false;
    // The CSV file's columns: this version's fields, or those of the header it had.
    QStringList m_columns;
    QString m_warning;
    // A line cut short in something that cannot be cut back (a pipe, a device, or a
    // file we may not read): the next line starts by ending it.
    bool m_tornTail = false;
};
