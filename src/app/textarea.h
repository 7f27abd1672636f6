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

    // A device that floods the link must not grow the log without bound: past
    // this many characters the oldest quarter is dropped. 0 keeps everything.
    void setMaximumChars(qsizetype chars) { m_maxChars = chars; }
    qsizetype maximumChars() const { return m_maxChars; }

    // Shown lines are broken after this many characters: a device that sends
    // text without line ends would otherwise make one paragraph whose layout
    // grows slower with every chunk.
    static constexpr qsizetype MaxShownLine = 1024;

    struct DisplayState {
        bool lastWasCr = false;
        qsizetype column = 0;
    };
    static QString displayForm(const QString& raw, DisplayState& state);

private:
    QString m_text;
    qsizetype m_maxChars = 0;
    DisplayState m_display;
};
