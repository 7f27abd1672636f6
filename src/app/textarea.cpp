#include "app/textarea.h"

#include <QScrollBar>
#include <QTextCursor>

TextArea::TextArea(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

QString TextArea::displayForm(const QString& raw, bool* endsWithCr, bool skipLeadingLf)
{
    QString shown;
    shown.reserve(raw.size());
    bool lastWasCr = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        const auto u = c.unicode();
        if (u == '\n') {
            if (!(lastWasCr || (i == 0 && skipLeadingLf)))
                shown.append(QLatin1Char('\n'));
            lastWasCr = false;
            continue;
        }
        lastWasCr = false;
        if (u == '\r') {
            shown.append(QLatin1Char('\n'));
            lastWasCr = true;
        } else if (u == '\t') {
            shown.append(c);
        } else if (u < 0x20) {
            shown.append(QChar(0x2400 + u)); // the Unicode control pictures
        } else if (u == 0x7F) {
            shown.append(QChar(0x2421));
        } else {
            shown.append(c);
        }
    }
    if (endsWithCr)
        *endsWithCr = lastWasCr;
    return shown;
}

void TextArea::setText(const QString& text)
{
    m_text = text;
    setPlainText(displayForm(text, &m_lastWasCr));
}

void TextArea::appendText(const QString& text)
{
    if (text.isEmpty())
        return;
    m_text.append(text);
    bool endsWithCr = false;
    const auto shown = displayForm(text, &endsWithCr, m_lastWasCr);
    m_lastWasCr = endsWithCr;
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
