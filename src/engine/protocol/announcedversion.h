#pragma once

#include <QByteArray>

// The version label that the new firmware's start-up text announces, followed
// across however many reads the text arrives in: the last label of the identify
// reply's form ("v", a character, ".", a character, ".", a character) seen so
// far, even when a read ends in the middle of it.
class AnnouncedVersion final {
public:
    static constexpr qsizetype LabelBytes = 6;

    void feed(const QByteArray& chunk);
    // Empty until a whole label has arrived.
    QByteArray label() const { return m_label; }
    void clear();

    // The last label in the text, or empty.
    static QByteArray lastLabelIn(const QByteArray& text);

private:
    // The end of the text so far, long enough to hold all but the last byte of a label.
    QByteArray m_tail;
    QByteArray m_label;
};
