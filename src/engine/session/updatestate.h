#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The steps of the write sequencer, stored as a 64-bit integer so that a value
// outside the six named ones can exist (MakePkt then sends nothing).
enum WriteState : std::int64_t {
    EraseVectorPage = 0,
    BlankVectorRow = 1,
    EraseAppPage = 2,
    WriteAppRow = 3,
    ReEraseVectorPage = 4,
    WriteVectorRow = 5,
};

// Everything one firmware update carries. Window1 inherits it, so the names are
// the window's own fields; the plain logic (reply recognition, the byte reader,
// the write sequencer) works on it without a window.
struct UpdateState {
    QByteArray InBuff;
    QByteArray InPkt;
    std::int64_t LinePTR = 0;
    std::int64_t PacketSuffix1 = 0;
    std::int64_t PacketSuffix2 = 0;
    std::int64_t PacketSuffix3 = 0;
    std::int64_t PacketSuffix4 = 0;
    bool Finished = false;
    std::int64_t CurrentPort = 0;
    std::int64_t PortCount = 0;
    std::int64_t DevicesFound = 0;
    std::int64_t PortToUse = 0;
    std::int64_t WIZARD_PAGE = 0;
    QString ProcessorType;
    QByteArray DeviceChar;
    std::int64_t PageSizeR = 0;
    std::int64_t Goto0 = 0;
    std::int64_t Goto2 = 0;
    std::int64_t Goto3 = 0;
    std::int64_t RowSizeB = 0;
    bool EndOfHexFile = false;
    bool Recovery = false;
    std::int64_t AppVectorAddr = 0;
    std::int64_t state = EraseVectorPage;

    // Values that belong to one method each and survive between its calls:
    // GetNextByte's character position, MakePkt's row address and row count.
    std::int64_t AddressPTR = 0;
    std::int64_t address = 0;
    std::int64_t row = 0;
    bool makePktStarted = false;
};
