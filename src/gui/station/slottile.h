#pragma once

#include "gui/station/tilestate.h"

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class StateIcon;

// What one slot's tile says: its state in a word, how far an update is, the
// device and its versions, the reason for a verdict in plain words and what to
// do next, the device's log.
struct TileContent {
    TileState state = TileState::Waiting;
    // Below 0: no progress to show.
    int percent = -1;
    QString device;
    QString reason;
    QString next;
    QString log;
    bool operator==(const TileContent& other) const {
        return state == other.state && percent == other.percent && device == other.device &&
               reason == other.reason && next == other.next && log == other.log;
    }
    bool operator!=(const TileContent& other) const { return !(*this == other); }
};

// One slot of the station: a socket on the bench, known by its stable name (the
// slot key) and the label the profile gives it. It keeps its place in the grid
// for as long as the window runs; the window decides what it shows. Each change
// of state is told to screen readers.
class SlotTile final : public QFrame {
    Q_OBJECT
public:
    SlotTile(const QString& key, QWidget* parent = nullptr);

    QString key() const { return m_key; }
    void setLabel(const QString& label);
    QString label() const;
    void setContent(const TileContent& content);
    const TileContent& content() const { return m_content; }
    // The slot's counters in words; flagged: its attempts keep failing.
    void setCounts(const QString& text, bool flagged);
    bool flagged() const { return m_flagged; }
    // The state word as shown ("Updating 42 %").
    QString stateText() const;
    // What a screen reader says of the tile.
    QString spoken() const;
    QColor tileColour() const;
    QColor stateColour() const;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void logRequested(const QString& path);
    // The tile's state changed and was told to screen readers, in these words.
    void announced(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook();
    void fitWord();
    void showKey();
    void announce(bool stateChanged);

    QString m_key;
    TileContent m_content;
    bool m_flagged = false;
    // Nothing has been shown yet: the first content is applied whatever it is.
    bool m_shown = false;
    QLabel* m_label = nullptr;
    QLabel* m_keyLabel = nullptr;
    StateIcon* m_icon = nullptr;
    QLabel* m_word = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_device = nullptr;
    QLabel* m_reason = nullptr;
    QLabel* m_next = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_flag = nullptr;
    QPushButton* m_log = nullptr;
};
