// Arbitrary bytes as a firmware file: split into the line store, checked against every
// product, and, where a product accepts the file, read back through the byte reader and
// compared with what a standard HEX decoder makes of the same file. A file the updater
// accepts must be written to the device exactly as the file describes it.
#include "checkedlinesource.h"
#include "engine/firmware/hexbytereader.h"
#include "engine/firmware/hexfileloader.h"
#include "support/hexfixture.h"
#include "engine/firmware/heximagecheck.h"
#include "engine/firmware/producttable.h"
#include "fuzzcheck.h"
#include "engine/session/updatestate.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

bool isBreak(char c) {
    return c == '\n' || c == '\r';
}

// The rows must give back the file byte for byte, with a CR LF, LF or lone CR between
// them, and a break at the very end must not add an empty row.
void checkSplit(const QByteArray& bytes, const QStringList& lines) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray row = lines.at(i).toLatin1();
        fuzzRequire(row.size() == lines.at(i).size(), "a row holds a character that is not one byte");
        fuzzRequire(bytes.mid(at, row.size()) == row, "a row differs from the bytes of its line");
        for (const char c : row)
            fuzzRequire(!isBreak(c), "a row holds a line break");
        at += row.size();
        if (at == bytes.size()) {
            fuzzRequire(i == lines.size() - 1, "rows left over after the end of the file");
            fuzzRequire(!row.isEmpty(), "an empty row after the file's last line break");
            return;
        }
        fuzzRequire(isBreak(bytes.at(at)), "a row ends before its line does");
        at += bytes.at(at) == '\r' && at + 1 < bytes.size() && bytes.at(at + 1) == '\n' ? 2 : 1;
    }
    fuzzRequire(at == bytes.size(), "bytes of the file missing from the rows");
}

// The file loader reads the same rows from disk, and its size limit holds to the byte.
void checkLoad(const QByteArray& bytes, const QStringList& lines) {
    static QTemporaryDir dir;
    fuzzRequire(dir.isValid(), "no temporary folder for the firmware file");
    const QString path = dir.filePath(QStringLiteral("input.hex"));
    {
        QFile file(path);
        fuzzRequire(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the temporary file");
        fuzzRequire(file.write(bytes) == bytes.size(), "cannot write the temporary file");
    }
    const auto whole = HexFileLoader::load(path, bytes.size());
    fuzzRequire(whole.ok, "a file of exactly the size limit is refused");
    // A UTF-8 byte-order mark before the first record is no part of it.
    const bool marked = bytes.startsWith("\xEF\xBB\xBF");
    fuzzRequire(whole.lines == (marked ? HexFileLoader::splitLines(bytes.mid(3)) : lines),
                "loading the file gives other rows than its bytes do");
    if (!bytes.isEmpty()) {
        const auto over = HexFileLoader::load(path, bytes.size() - 1);
        fuzzRequire(!over.ok && over.lines.isEmpty() && !over.error.isEmpty(),
                    "a file one byte over the limit is loaded");
    }
}

void checkProblem(const HexProblem& problem, const CheckedLineSource& rows) {
    fuzzRequire(problem.line >= 0 && problem.line <= rows.rowCount(),
                "a problem names a line the file lacks");
    fuzzRequire(!problem.text.isEmpty(), "a problem without words");
    const QString message = HexImageCheck::message(problem);
    fuzzRequire(message.startsWith(QStringLiteral("This firmware file cannot be used: ")) &&
                    message.endsWith(QLatin1Char('.')),
                "a problem's message is not one sentence");
}

// Reads the image of a file that `product` accepted, as a programming run would, and
// compares it with the file's standard decoding over the whole application area.
void checkImage(const CheckedLineSource& rows, const Product& product) {
    const std::int64_t limit = product.maxImageBytes();
    UpdateState s;
    QByteArray image;
    while (!s.EndOfHexFile) {
        if (image.size() > limit)
            fuzzFail(QStringLiteral("%1 accepted a file whose image goes past its %2 bytes")
                         .arg(product.processor)
                         .arg(limit));
        const std::int64_t byte = HexByteReader::GetNextByte(s, rows);
        fuzzRequire(byte >= 0 && byte <= 255, "the reader returned something that is not a byte");
        image.append(static_cast<char>(byte));
    }
    fuzzRequire(image.size() >= 4, "an accepted image is shorter than its entry instruction");
    fuzzRequire(s.LinePTR <= rows.rowCount() - 3, "the image did not end before the processor line");

    // After the end the reader stays put and gives erased flash.
    const auto endLine = s.LinePTR;
    for (int i = 0; i < 3; ++i)
        fuzzRequire(HexByteReader::GetNextByte(s, rows) == HexByteReader::EndByte && s.LinePTR == endLine,
                    "the reader moved after the end of the image");

    const std::int64_t entry[] = {s.PacketSuffix1, s.PacketSuffix2, s.PacketSuffix3, s.PacketSuffix4};
    for (int i = 0; i < 4; ++i)
        fuzzRequire(entry[i] == static_cast<unsigned char>(image.at(i)),
                    "the entry bytes are not the image's first four bytes");

    QByteArray decoded;
    QList<bool> filled;
    HexFixture::decode(rows.rows(), limit, decoded, filled);
    for (qsizetype at = 0; at < limit; ++at) {
        if (at < image.size() && (!filled.at(at) || decoded.at(at) != image.at(at)))
            fuzzFail(QStringLiteral("%1: image byte at 0x%2 is %3, the file puts %4 there")
                         .arg(product.processor)
                         .arg(at, 4, 16, QLatin1Char('0'))
                         .arg(static_cast<unsigned char>(image.at(at)), 2, 16, QLatin1Char('0'))
                         .arg(filled.at(at) ? QString::number(static_cast<unsigned char>(decoded.at(at)), 16)
                                            : QStringLiteral("nothing")));
        if (at >= image.size() && filled.at(at))
            fuzzFail(QStringLiteral("%1: the file puts program data at 0x%2, after the %3 bytes the reader "
                                    "delivers")
                         .arg(product.processor)
                         .arg(at, 4, 16, QLatin1Char('0'))
                         .arg(image.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = HexFileLoader::splitLines(bytes);
    checkSplit(bytes, lines);
    checkLoad(bytes, lines);

    const CheckedLineSource rows(lines);
    const auto tooFew = HexImageCheck::checkLineCount(rows);
    fuzzRequire(tooFew.has_value() == (lines.size() < 2), "the line count check is wrong");
    if (tooFew) {
        checkProblem(*tooFew, rows);
        return 0;
    }

    for (const Product& product : ProductTable::rows()) {
        if (const auto problem = HexImageCheck::check(rows, product))
            checkProblem(*problem, rows);
        else
            checkImage(rows, product);
    }
    return 0;
}
