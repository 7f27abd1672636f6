#pragma once

#include <QPlainTextEdit>

// A multi-line text control whose text is kept exactly as written, one
// character per byte, CR LF line ends and raw device bytes included; what it
// shows is that text with its line ends as lines and control bytes as visible
// symbols, so nothing the device sent disappears from view.
class TextArea final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextArea(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void appendText(const QString& text);

    static QString displayForm(const QString& raw, bool* endsWithCr = nullptr, bool skipLeadingLf = false);

private:
    QString m_text;
    bool m_lastWasCr = false;
};
