#pragma once

#include "engine/firmware/hexproblem.h"

#include <QString>

#include <optional>

class LineSource;
struct Product;

// Decides, before a file is accepted, whether the byte reader will read it as the program
// the file describes. The reader writes the data of the stored lines in file order from
// address 0 and ignores addresses, checksums and (after the first line) record types
// other than 01 and 04, so any other layout would put a corrupted application on the
// device. Every check runs in time linear in the file's size and allocates nothing per byte.
class HexImageCheck final {
public:
    // The processor line is the second-to-last line, so a usable file has at least two.
    static std::optional<HexProblem> checkLineCount(const LineSource& rows);

    // The first problem, in file order, that stops the reader from reading the file
    // correctly for `product`, or nothing when the file is fit to write. Checks the line
    // count first; then every line the reader takes as data must be a well-formed data
    // record (":", hexadecimal digits only, a byte count that matches the line's length,
    // type 00, at least one data byte, a correct checksum), the first at address 0 with at
    // least the four entry bytes, each further one at the address where the one before it
    // ended; the image must end at a well-formed 01 or 04 record before the processor
    // line, and hold no more than product.maxImageBytes() bytes. When an 04 record ends
    // the image, no data record before the 01 record may lie below that limit either,
    // since the reader would leave it out.
    static std::optional<HexProblem> check(const LineSource& rows, const Product& product);

    // The message box text for a problem: one sentence such as
    // "This firmware file cannot be used: line 12: the record's checksum is wrong."
    static QString message(const HexProblem& problem);

    // The message box text for a file whose processor line (the second-to-last line,
    // without its first character) names no processor of the product table: the name
    // as found, with spaces and control characters spelt out, and where a known name
    // stands elsewhere near the end of the file, where it is.
    static QString unknownProcessorMessage(const LineSource& rows, const QString& processorType);
    // "PIC18F4321<space>", "<CR>", "<0x7F>": every character a reader would miss.
    static QString visible(const QString& text);
};
