#pragma once

#include <QByteArray>

#include <cstdint>

// The bytes of the serial bootloader protocol. Replies carry no framing, so only
// the host's messages are built here; recognising replies is ReplyRecognition's job.
namespace wire {

constexpr char IdentifyQuery = 'H';
constexpr char BootloaderEntry = 'R';
constexpr char BootloaderPoll = '\xC1';
constexpr char IdentifyMarker = '!';
constexpr char Ack = 'K';

constexpr std::int64_t EraseCode = 1;
constexpr std::int64_t WriteCode = 2;
// The bootloader's command buffer holds 196 bytes: 5 header, up to 190 data, 1 checksum.
constexpr int MaxRowBytes = 190;

// 256 - (sum of bytes 0..last mod 256): 1..256. Stored in one byte it makes the
// command's bytes, checksum included, sum to a multiple of 256.
std::int64_t GetChkSum(const QByteArray& buffer, std::int64_t last);

// Address bits 16-23, 8-15, 0-7; anything above bit 23 is not sent.
QByteArray frameHeader(std::int64_t address, std::int64_t code, std::int64_t count);

QByteArray eraseCommand(std::int64_t address);
QByteArray writeCommand(std::int64_t address, const QByteArray& rowData);

QByteArray identifyQuery();
QByteArray bootloaderEntry();
QByteArray bootloaderPoll();

} // namespace wire
