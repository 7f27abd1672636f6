#pragma once

#include "engine/firmware/linesource.h"

#include <QStringList>

#include <algorithm>
#include <utility>

// A line store that notes every row asked for, so a test can prove that nothing outside
// the store, or beyond a given row, was ever read.
class WatchedSource final : public LineSource {
public:
    explicit WatchedSource(QStringList rows = {})
        : m_rows(std::move(rows)) {}

    std::int64_t rowCount() const override { return m_rows.size(); }

    QString row(std::int64_t index) const override {
        if (index < 0 || index >= m_rows.size()) {
            ++m_outOfRange;
            return QString();
        }
        m_highest = std::max(m_highest, index);
        return m_rows.at(static_cast<qsizetype>(index));
    }

    void setRows(QStringList rows) { m_rows = std::move(rows); }
    int outOfRangeReads() const { return m_outOfRange; }
    std::int64_t highestRowRead() const { return m_highest; }

private:
    QStringList m_rows;
    mutable int m_outOfRange = 0;
    mutable std::int64_t m_highest = -1;
};
