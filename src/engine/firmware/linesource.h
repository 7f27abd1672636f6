#pragma once

#include <QString>

#include <cstdint>

// The HEX line store as its readers see it: a row count and the text of one row, rows
// indexed from 0 in file order. The main window adapts its list box to this, so the byte
// reader and the image check run without a widget.
class LineSource {
public:
    virtual ~LineSource() = default;

    virtual std::int64_t rowCount() const = 0;
    // Callers ask only for 0 <= index < rowCount().
    virtual QString row(std::int64_t index) const = 0;
};
