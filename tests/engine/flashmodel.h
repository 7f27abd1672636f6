#pragma once

#include <QByteArray>

#include <cstdint>
#include <utility>

// The device's side of the erase and write commands: a page erase sets the whole
// page to 0xFF, and programming can only clear bits, so a row written over
// unerased flash keeps the AND of old and new.
class FlashModel final {
public:
    FlashModel(QByteArray initial, std::int64_t pageBytes)
        : flash(std::move(initial))
        , m_pageBytes(pageBytes) {}

    // False for a command the bootloader would refuse or that falls outside the flash.
    bool apply(const QByteArray& command) {
        if (command.size() < 6)
            return false;
        int sum = 0;
        for (const char byte : command)
            sum += static_cast<quint8>(byte);
        const auto count = static_cast<quint8>(command.at(4));
        if (sum % 256 != 0 || count != command.size() - 5)
            return false;
        const qsizetype address = (static_cast<quint8>(command.at(0)) << 16) |
                                  (static_cast<quint8>(command.at(1)) << 8) |
                                  static_cast<quint8>(command.at(2));
        switch (command.at(3)) {
        case 1: {
            const auto page = address - address % m_pageBytes;
            if (count != 1 || page + m_pageBytes > flash.size())
                return false;
            flash.replace(page, m_pageBytes, QByteArray(m_pageBytes, '\xFF'));
            return true;
        }
        case 2: {
            const auto data = command.mid(5, count - 1);
            if (address + data.size() > flash.size())
                return false;
            for (qsizetype i = 0; i < data.size(); ++i)
                flash[address + i] = static_cast<char>(flash.at(address + i) & data.at(i));
            return true;
        }
        default:
            return false;
        }
    }

    QByteArray flash;

private:
    qsizetype m_pageBytes;
};
