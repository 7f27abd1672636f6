#pragma once

#include <QPlainTextEdit>
#include <QTimer>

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
    // text() has the new text at once; the control shows it within
    // ShowIntervalMs, and at once when the user acts on the control (keys,
    // mouse, focus, the Edit menu). Laying out and drawing a burst of lines once
    // instead of line by line keeps the expanded view's log, which gets three
    // lines for every command of a run, from holding up the link.
    void appendText(const QString& text);
    // Shows what appendText() has not shown yet.
    void showPending();

    static constexpr int ShowIntervalMs = 50;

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

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QString m_text;
    QString m_pending;
    QTimer m_showTimer;
    qsizetype m_maxChars = 0;
    DisplayState m_display;
};
