#include "app/textarea.h"

#include <QScrollBar>
#include <QTextCursor>

TextArea::TextArea(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

QString TextArea::displayForm(const QString& raw, DisplayState& state)
{
    QString shown;
    shown.reserve(raw.size() + raw.size() / MaxShownLine);
    for (const QChar c : raw) {
        const auto u = c.unicode();
        if (u == '\n') {
            // CR LF is one line end, also when a chunk ends between the two.
            if (!state.lastWasCr)
                shown.append(QLatin1Char('\n'));
            state.lastWasCr = false;
            state.column = 0;
            continue;
        }
        state.lastWasCr = false;
        if (u == '\r') {
            shown.append(QLatin1Char('\n'));
            state.lastWasCr = true;
            state.column = 0;
            continue;
        }
        if (state.column == MaxShownLine) {
            shown.append(QLatin1Char('\n'));
            state.column = 0;
        }
        ++state.column;
        if (u == '\t')
            shown.append(c);
        else if (u < 0x20)
            shown.append(QChar(0x2400 + u)); // the Unicode control pictures
        else if (u == 0x7F)
            shown.append(QChar(0x2421));
        else
            shown.append(c);
    }
    return shown;
}

void TextArea::setText(const QString& text)
{
    m_text = text;
    m_display = {};
    setPlainText(displayForm(text, m_display));
}

void TextArea::appendText(const QString& text)
{
    if (text.isEmpty())
        return;
    m_text.append(text);
    if (m_maxChars > 0 && m_text.size() > m_maxChars) {
        // Trimming by a quarter at a time keeps the cost per appended character constant.
        m_text = m_text.right(m_maxChars - m_maxChars / 4);
        setText(m_text);
        moveCursor(QTextCursor::End);
        return;
    }
    const auto shown = displayForm(text, m_display);
    if (shown.isEmpty())
        return;
    auto* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    if (atBottom)
        bar->setValue(bar->maximum());
}
