#include "engine/protocol/wireformat.h"

namespace wire {

std::int64_t GetChkSum(const QByteArray& buffer, std::int64_t last) {
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i <= last && i < buffer.size(); ++i)
        sum += static_cast<unsigned char>(buffer.at(static_cast<qsizetype>(i)));
    return 256 - (sum % 256);
}

QByteArray frameHeader(std::int64_t address, std::int64_t code, std::int64_t count) {
    QByteArray header(5, '\0');
    header[0] = static_cast<char>((address >> 16) & 0xFF);
    header[1] = static_cast<char>((address >> 8) & 0xFF);
    header[2] = static_cast<char>(address & 0xFF);
    header[3] = static_cast<char>(code & 0xFF);
    header[4] = static_cast<char>(count & 0xFF);
    return header;
}

static QByteArray withChecksum(QByteArray command) {
    const auto sum = GetChkSum(command, command.size() - 1);
    command.append(static_cast<char>(sum & 0xFF));
    return command;
}

QByteArray eraseCommand(std::int64_t address) {
    return withChecksum(frameHeader(address, EraseCode, 1));
}

QByteArray writeCommand(std::int64_t address, const QByteArray& rowData) {
    return withChecksum(frameHeader(address, WriteCode, rowData.size() + 1) + rowData);
}

QByteArray identifyQuery() {
    return QByteArray(1, IdentifyQuery);
}
QByteArray bootloaderEntry() {
    return QByteArray(1, BootloaderEntry);
}
QByteArray bootloaderPoll() {
    return QByteArray(1, BootloaderPoll);
}

} // namespace wire
