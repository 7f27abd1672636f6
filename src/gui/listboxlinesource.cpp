#include "gui/listboxlinesource.h"

#include <QListWidget>

ListBoxLineSource::ListBoxLineSource(const QListWidget& listBox)
    : m_listBox(listBox) {}

std::int64_t ListBoxLineSource::rowCount() const {
    return m_listBox.count();
}

QString ListBoxLineSource::row(std::int64_t index) const {
    const auto* item = m_listBox.item(static_cast<int>(index));
    return item ? item->text() : QString();
}
