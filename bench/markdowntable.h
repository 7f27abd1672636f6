#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>

// A table printed as Markdown with its columns padded, so that it reads in a
// terminal and pastes into the README as it stands.
class MarkdownTable final {
public:
    explicit MarkdownTable(QStringList header)
        : m_header(std::move(header)) {}

    void addRow(QStringList cells) { m_rows.append(std::move(cells)); }
    bool isEmpty() const { return m_rows.isEmpty(); }

    void print(QTextStream& out) const {
        QList<qsizetype> widths;
        for (const auto& cell : m_header)
            widths.append(std::max<qsizetype>(3, cell.size()));
        for (const auto& row : m_rows) {
            for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
                widths[i] = std::max(widths[i], row.at(i).size());
        }
        const auto line = [&](const QStringList& cells) {
            out << '|';
            for (qsizetype i = 0; i < widths.size(); ++i)
                out << ' ' << (i < cells.size() ? cells.at(i) : QString()).leftJustified(widths.at(i))
                    << " |";
            out << '\n';
        };
        line(m_header);
        QStringList rule;
        for (const auto width : widths)
            rule.append(QString(width, QLatin1Char('-')));
        line(rule);
        for (const auto& row : m_rows)
            line(row);
        out.flush();
    }

private:
    QStringList m_header;
    QList<QStringList> m_rows;
};
