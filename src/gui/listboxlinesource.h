#pragma once

#include "engine/firmware/linesource.h"

class QListWidget;

// The main window's list box as the HEX line store: one row per line of the file.
class ListBoxLineSource final : public LineSource {
public:
    explicit ListBoxLineSource(const QListWidget& listBox);

    std::int64_t rowCount() const override;
    QString row(std::int64_t index) const override;

private:
    const QListWidget& m_listBox;
};
