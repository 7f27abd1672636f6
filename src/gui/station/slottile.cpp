#include "gui/station/slottile.h"

#include "gui/station/stateicon.h"
#include "gui/textink.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The state word and the label against the system font: read from a metre away.
constexpr double WordScale = 1.9;
constexpr double LabelScale = 1.25;
constexpr int Border = 4;

QFont scaled(const QFont& base, double factor, bool bold) {
    QFont font = base;
    if (base.pixelSize() > 0)
        font.setPixelSize(qRound(base.pixelSize() * factor));
    else
        font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

SlotTile::SlotTile(const QString& key, QWidget* parent)
    : QFrame(parent)
    , m_key(key) {
    setObjectName(QStringLiteral("SlotTile"));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Border + 6, Border + 3, Border + 6, Border + 3);
    layout->setSpacing(1);

    auto* top = new QHBoxLayout;
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("slotLabel"));
    m_keyLabel = new QLabel(this);
    m_keyLabel->setObjectName(QStringLiteral("slotKey"));
    m_keyLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_keyLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(m_label);
    top->addWidget(m_keyLabel, 1);
    layout->addLayout(top);

    auto* state = new QHBoxLayout;
    state->setSpacing(8);
    m_icon = new StateIcon(this);
    m_icon->setObjectName(QStringLiteral("stateIcon"));
    m_word = new QLabel(this);
    m_word->setObjectName(QStringLiteral("stateWord"));
    m_log = new QPushButton(QStringLiteral("Log"), this);
    m_log->setObjectName(QStringLiteral("showLog"));
    m_log->setAccessibleName(QStringLiteral("Show the device's log"));
    state->addWidget(m_icon);
    state->addWidget(m_word, 1);
    state->addWidget(m_log, 0, Qt::AlignTop);
    layout->addLayout(state);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    layout->addWidget(m_progress);

    m_device = new QLabel(this);
    m_device->setObjectName(QStringLiteral("device"));
    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("reason"));
    m_reason->setWordWrap(true);
    m_reason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_reason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_next = new QLabel(this);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setWordWrap(true);
    m_next->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_next->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_device);
    layout->addWidget(m_reason);
    layout->addWidget(m_next);
    // A tall tile keeps its words together under the state; the room left goes below them.
    layout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("slotCounts"));
    m_counts->setWordWrap(true);
    m_counts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_flag = new QLabel(this);
    m_flag->setObjectName(QStringLiteral("flag"));
    m_flag->setText(QStringLiteral("\u26A0 check socket"));
    bottom->addWidget(m_counts, 1);
    bottom->addWidget(m_flag);
    layout->addLayout(bottom);
    connect(m_log, &QPushButton::clicked, this, [this] {
        if (!m_content.log.isEmpty())
            Q_EMIT logRequested(m_content.log);
    });

    m_label->setText(key);
    m_keyLabel->installEventFilter(this);
    applyLook();
    setContent(TileContent{});
    m_flag->hide();
}

QSize SlotTile::minimumSizeHint() const {
    // Room for every line at the system's font: the label, the state word, the
    // progress, the device, two lines each of reason and next step, the counters.
    const QFontMetrics plain(font());
    const QFontMetrics label(scaled(font(), LabelScale, true));
    const QFontMetrics word(scaled(font(), WordScale, true));
    const auto margins = contentsMargins();
    const int spacing = layout() ? layout()->spacing() : 1;
    const int height = margins.top() + margins.bottom() + label.height() + word.height() + 8 +
                       6 * plain.height() + 8 * spacing;
    return {plain.averageCharWidth() * 26, height};
}

void SlotTile::setLabel(const QString& label) {
    m_label->setText(label.isEmpty() ? m_key : label);
    // The socket's own name beside a label; alone, the label is that name.
    showKey();
    announce(false);
}

QString SlotTile::label() const {
    return m_label->text();
}

QString SlotTile::stateText() const {
    const QString word = tilestate::word(m_content.state);
    if (m_content.state == TileState::Updating && m_content.percent >= 0)
        return QStringLiteral("%1 %2 %").arg(word).arg(m_content.percent);
    return word;
}

void SlotTile::setContent(const TileContent& content) {
    if (content == m_content && m_shown)
        return;
    const bool changed = content.state != m_content.state || !m_shown;
    m_shown = true;
    m_content = content;
    // Progress comes many times a second from every slot: only what changed is set.
    m_word->setText(stateText());
    m_progress->setValue(std::max(0, content.percent));
    if (!changed && content.device == m_device->text() && content.reason == m_reason->text() &&
        content.next == m_next->text())
        return;
    m_progress->setVisible(content.state == TileState::Updating);
    m_device->setText(content.device);
    m_reason->setText(content.reason);
    m_reason->setToolTip(content.reason);
    m_next->setText(content.next);
    m_next->setToolTip(content.next);
    m_log->setEnabled(!content.log.isEmpty());
    m_log->setToolTip(content.log);
    if (changed)
        applyLook();
    announce(changed);
}

void SlotTile::setCounts(const QString& text, bool flagged) {
    m_counts->setText(text);
    m_counts->setToolTip(text);
    if (flagged != m_flagged) {
        m_flagged = flagged;
        m_flag->setVisible(flagged);
        m_flag->setToolTip(flagged ? QStringLiteral("This slot's attempts keep failing: check its cable and "
                                                    "hub socket.")
                                   : QString());
        announce(false);
    }
}

QString SlotTile::spoken() const {
    QStringList parts{label(), tilestate::word(m_content.state)};
    for (const auto& text : {m_content.device, m_content.reason, m_content.next}) {
        if (!text.isEmpty())
            parts.append(text);
    }
    if (m_flagged)
        parts.append(QStringLiteral("its attempts keep failing: check its cable and hub socket"));
    return parts.join(QStringLiteral(". "));
}

void SlotTile::announce(bool stateChanged) {
    // The name says the state without its progress, which the progress bar tells:
    // a name that changed with every percent would be read out again and again.
    const QString name = label() + QStringLiteral(": ") + tilestate::word(m_content.state);
    if (name != accessibleName())
        setAccessibleName(name);
    const QString description = spoken();
    if (description != accessibleDescription())
        setAccessibleDescription(description);
    if (!stateChanged)
        return;
    // A screen reader hears each slot's new state as it comes, without the focus moving.
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent descriptionChanged(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChanged);
    Q_EMIT announced(accessibleName());
}

QColor SlotTile::tileColour() const {
    return palette().color(QPalette::Active, QPalette::Base);
}

QColor SlotTile::stateColour() const {
    return tilestate::ink(m_content.state, tileColour());
}

void SlotTile::fitWord() {
    // The largest size, down to the label's, that keeps the state word on one
    // line of the tile; a word that still does not fit wraps.
    const QFont base = font();
    const auto margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right() - m_icon->sizeHint().width() - 8 -
                     m_log->sizeHint().width() - 8;
    // Fitted once for a state, at its widest progress, so that it keeps its size as the percent grows.
    const QString widest = m_content.state == TileState::Updating
                               ? tilestate::word(m_content.state) + QStringLiteral(" 100 %")
                               : m_word->text();
    QFont chosen = scaled(base, WordScale, true);
    for (double factor = WordScale; factor >= LabelScale; factor -= 0.1) {
        chosen = scaled(base, factor, true);
        if (QFontMetrics(chosen).horizontalAdvance(widest) <= room)
            break;
    }
    if (chosen != m_word->font())
        m_word->setFont(chosen);
    m_word->setWordWrap(QFontMetrics(chosen).horizontalAdvance(widest) > room);
}

void SlotTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitWord();
}

bool SlotTile::eventFilter(QObject* watched, QEvent* event) {
    // A long socket name keeps its end, which tells the sockets of one hub apart.
    if (watched == m_keyLabel && event->type() == QEvent::Resize)
        showKey();
    return QFrame::eventFilter(watched, event);
}

void SlotTile::showKey() {
    const QString key = m_label->text() == m_key ? QString() : m_key;
    const QString shown =
        m_keyLabel->fontMetrics().elidedText(key, Qt::ElideLeft, m_keyLabel->contentsRect().width());
    if (shown != m_keyLabel->text())
        m_keyLabel->setText(shown);
    m_keyLabel->setToolTip(key);
}

void SlotTile::applyLook() {
    const QFont base = font();
    m_word->setFont(scaled(base, WordScale, true));
    m_label->setFont(scaled(base, LabelScale, true));
    QFont next = base;
    next.setBold(true);
    m_next->setFont(next);
    m_icon->setFont(scaled(base, WordScale, true));
    m_icon->updateGeometry();
    fitWord();
    const QColor tile = tileColour();
    const QColor text = palette().color(QPalette::Active, QPalette::Text);
    const QColor plain = TextInk::contrast(text, tile) >= TextInk::MinimumContrast
                             ? text
                             : (TextInk::isDark(tile) ? QColor(Qt::white) : QColor(Qt::black));
    const QColor colour = stateColour();
    const auto paint = [](QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive})
            p.setColor(group, QPalette::WindowText, c);
        w->setPalette(p);
    };
    for (auto* label : {m_label, m_keyLabel, m_device, m_reason, m_next, m_counts})
        paint(label, plain);
    paint(m_word, colour);
    paint(m_flag, tilestate::ink(TileState::NotRecorded, tile));
    m_icon->show(m_content.state, colour);
    update();
}

void SlotTile::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(Border / 2.0, Border / 2.0, -Border / 2.0, -Border / 2.0);
    p.setPen(QPen(stateColour(), Border));
    p.setBrush(tileColour());
    p.drawRoundedRect(box, 6, 6);
    QFrame::paintEvent(event);
}

void SlotTile::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The system's scheme or font changed: applyLook() sets its children's, never the tile's own.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyLook();
}
