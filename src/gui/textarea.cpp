#include "gui/textarea.h"

#include <QScrollBar>
#include <QTextCursor>

#include <utility>

TextArea::TextArea(QWidget* parent)
    : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(ShowIntervalMs);
    connect(&m_showTimer, &QTimer::timeout, this, &TextArea::showPending);
}

QString TextArea::displayForm(const QString& raw, DisplayState& state) {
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

void TextArea::setText(const QString& text) {
    m_text = text;
    m_display = {};
    m_pending.clear();
    m_showTimer.stop();
    setPlainText(displayForm(text, m_display));
}

void TextArea::appendText(const QString& text) {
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
    m_pending.append(displayForm(text, m_display));
    if (!m_pending.isEmpty() && !m_showTimer.isActive())
        m_showTimer.start();
}

void TextArea::showPending() {
    m_showTimer.stop();
    if (m_pending.isEmpty())
        return;
    const QString shown = std::exchange(m_pending, QString());
    auto* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    if (atBottom)
        bar->setValue(bar->maximum());
}

bool TextArea::event(QEvent* event) {
    // Keys, shortcuts, focus and the context menu all see the whole text.
    if (event->type() != QEvent::Paint)
        showPending();
    return QPlainTextEdit::event(event);
}

bool TextArea::viewportEvent(QEvent* event) {
    // The mouse sees the whole text. Never during a paint, which would then draw a
    // document changing under it.
    if (event->type() != QEvent::Paint)
        showPending();
    return QPlainTextEdit::viewportEvent(event);
}
