#include "terminaltext.h"

#include <QChar>

#include <algorithm>
#include <iterator>

namespace terminaltext {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// The East Asian Wide and Fullwidth blocks, and the emoji blocks drawn two cells wide.
constexpr Range Wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

bool isControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

int cells(char32_t code) {
    if (isControl(code))
        return 1; // shown as a space
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    // The Hangul vowels and final consonants that join the syllable before them.
    if (code >= 0x1160 && code <= 0x11FF)
        return 0;
    const auto* range = std::lower_bound(std::begin(Wide), std::end(Wide), code,
                                         [](const Range& r, char32_t c) { return r.last < c; });
    return range != std::end(Wide) && code >= range->first ? 2 : 1;
}

// Calls take(code, text) for each code point, its text being one or two QChars.
template <typename Take> void forEachCodePoint(const QString& text, Take take) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (!take(QChar::surrogateToUcs4(c, text.at(i + 1)), text.mid(i, 2)))
                return;
            ++i;
        } else if (!take(static_cast<char32_t>(c.unicode()), QString(c))) {
            return;
        }
    }
}

} // namespace

int width(const QString& text) {
    int total = 0;
    forEachCodePoint(text, [&total](char32_t code, const QString&) {
        total += cells(code);
        return true;
    });
    return total;
}

QString cut(const QString& text, int columns) {
    if (columns <= 0)
        return QString();
    const bool whole = width(text) <= columns;
    const int room = whole ? columns : columns - 1;
    QString shown;
    int used = 0;
    forEachCodePoint(text, [&](char32_t code, const QString& piece) {
        const int w = cells(code);
        if (used + w > room)
            return false;
        used += w;
        shown += isControl(code) ? QStringLiteral(" ") : piece;
        return true;
    });
    return whole ? shown : shown + QChar(0x2026);
}

QStringList wrapped(const QString& text, int columns, const QString& indent) {
    QStringList rows;
    QString row;
    const auto startRow = [&] { row = indent; };
    startRow();
    const int indentWidth = width(indent);
    const auto rowIsBlank = [&] { return width(row) <= indentWidth; };
    const auto words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString word : words) {
        const QString gap = rowIsBlank() ? QString() : QStringLiteral(" ");
        if (width(row) + width(gap) + width(word) <= columns) {
            row += gap + word;
            continue;
        }
        if (!rowIsBlank()) {
            rows.append(cut(row, columns));
            startRow();
        }
        // A word wider than a whole row is broken where the row ends.
        while (width(row) + width(word) > columns) {
            const int room = columns - width(row);
            QString head;
            int used = 0;
            qsizetype taken = 0;
            forEachCodePoint(word, [&](char32_t code, const QString& piece) {
                const int w = cells(code);
                if (used + w > room && !head.isEmpty())
                    return false;
                used += w;
                head += piece;
                taken += piece.size();
                return true;
            });
            rows.append(cut(row + head, columns));
            word = word.mid(taken);
            startRow();
        }
        row += word;
    }
    if (!rowIsBlank() || rows.isEmpty())
        rows.append(cut(row, columns));
    return rows;
}

} // namespace terminaltext
