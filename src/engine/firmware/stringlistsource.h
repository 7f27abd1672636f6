#pragma once

#include "engine/firmware/linesource.h"

#include <QStringList>

// A line store held in a QStringList, for code that has no list box: tests, the fuzzer
// and the benchmarks. Rows are shared with the list, so row() copies no text.
class StringListSource final : public LineSource {
public:
    StringListSource() = default;
    explicit StringListSource(QStringList rows);

    std::int64_t rowCount() const override;
    // An index outside the store gives an empty row rather than undefined behaviour.
    QString row(std::int64_t index) const override;

    const QStringList& rows() const { return m_rows; }
    void setRows(QStringList rows);

private:
    QStringList m_rows;
};
