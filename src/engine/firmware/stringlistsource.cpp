#include "engine/firmware/stringlistsource.h"

#include <utility>

StringListSource::StringListSource(QStringList rows)
    : m_rows(std::move(rows)) {}

std::int64_t StringListSource::rowCount() const {
    return m_rows.size();
}

QString StringListSource::row(std::int64_t index) const {
    if (index < 0 || index >= m_rows.size())
        return QString();
    return m_rows.at(static_cast<qsizetype>(index));
}

void StringListSource::setRows(QStringList rows) {
    m_rows = std::move(rows);
}
