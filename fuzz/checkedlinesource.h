#pragma once

#include "engine/firmware/linesource.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <utility>

// A line store that stops the process the moment anyone asks for a row it does not
// hold: the store's readers promise never to, and a fuzzer only notices a broken
// promise that crashes.
class CheckedLineSource final : public LineSource {
public:
    explicit CheckedLineSource(QStringList rows)
        : m_rows(std::move(rows)) {}

    std::int64_t rowCount() const override { return m_rows.size(); }

    QString row(std::int64_t index) const override {
        if (index < 0 || index >= m_rows.size()) {
            std::fprintf(stderr, "row %lld asked for, the store holds %lld rows\n",
                         static_cast<long long>(index), static_cast<long long>(m_rows.size()));
            std::abort();
        }
        return m_rows.at(static_cast<qsizetype>(index));
    }

    const QStringList& rows() const { return m_rows; }

private:
    QStringList m_rows;
};
