#include "useractions.h"

#include "demooutput.h"
#include "demoplatform.h"
#include "gui/frmprogress.h"
#include "gui/window1.h"
#ifdef TARNWICK_DEMO_SIMULATOR
#include "devsim/simulateddevice.h"
#endif

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <utility>

UserActions::UserActions(Window1& window, SimulatedDevice* device, DemoPlatform& platform,
                         QList<UserAction> actions, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_platform(platform)
    , m_actions(std::move(actions)) {
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &UserActions::actNext);
    connect(&window, &Window1::pageShown, this, [this](std::int64_t page) {
        if (page >= 0 && page <= 4)
            m_pages[page] = true;
        schedule();
    });
    connect(&window, &Window1::scanStarted, this, [this] {
        m_scanned = true;
        schedule();
    });
    // The device numbers its commands; the moment is when the window has acted
    // on the reply to one of them.
#ifdef TARNWICK_DEMO_SIMULATOR
    if (device != nullptr)
        connect(device, &SimulatedDevice::commandHandled, this,
                [this](int n, const QByteArray&) { m_commandPending = n; });
#else
    Q_UNUSED(device)
#endif
    // Without the simulator, the session's own report names the command a reply answered.
    if (device == nullptr)
        connect(&window, &Window1::commandAnswered, this,
                [this](std::int64_t command) { m_commandPending = static_cast<int>(command); });
    connect(&window, &Window1::replyProcessed, this, [this] {
        if (m_commandPending > m_commandReplied) {
            m_commandReplied = m_commandPending;
            schedule();
        }
    });
}

void UserActions::start() {
    const auto page = m_window.WIZARD_PAGE;
    if (page >= 0 && page <= 4)
        m_pages[page] = true;
    schedule();
}

bool UserActions::momentHasCome(const UserAction& action) const {
    switch (action.moment) {
    case UserAction::Moment::Page:
        return m_pages[action.number];
    case UserAction::Moment::Scan:
        return m_scanned;
    case UserAction::Moment::Command:
        return m_commandReplied >= action.number;
    }
    return false;
}

void UserActions::schedule() {
    if (!m_actions.isEmpty() && momentHasCome(m_actions.constFirst()) && !m_next.isActive())
        m_next.start();
}

void UserActions::actNext() {
    if (m_actions.isEmpty() || !momentHasCome(m_actions.constFirst()))
        return;
    act(m_actions.takeFirst());
    schedule();
}

void UserActions::act(const UserAction& action) {
    QString skipped;
    switch (action.kind) {
    case UserAction::Kind::Click:
        skipped = clickControl(action.argument);
        break;
    case UserAction::Kind::CloseProgress:
        if (!m_window.progressWindowOpen())
            skipped = QStringLiteral("no progress window is open");
        else
            // What its close button does.
            m_window.progressWindow()->close();
        break;
    case UserAction::Kind::Key:
        skipped = pressKey(action.argument);
        break;
    case UserAction::Kind::File:
        m_platform.setFirmware(action.argument);
        break;
    case UserAction::Kind::Plug:
        m_platform.plugPort(action.argument);
        break;
    case UserAction::Kind::Unplug:
        if (!m_platform.unplugPort(action.argument))
            skipped = QStringLiteral("no such port");
        break;
    }
    demooutput::printLine("ACT", skipped.isEmpty() ? action.text + QStringLiteral(" done")
                                                   : action.text + QStringLiteral(" skipped (") + skipped +
                                                         QLatin1Char(')'));
}

QWidget* UserActions::control(const QString& name) const {
    return m_window.findChild<QWidget*>(name);
}

QWidget* UserActions::blockingWindow() const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &m_window || !top->isVisible() || top->windowModality() == Qt::NonModal)
            continue;
        if (top->windowModality() == Qt::ApplicationModal ||
            (top->parentWidget() && top->parentWidget()->window() == &m_window))
            return top;
    }
    return nullptr;
}

QString UserActions::clickControl(const QString& name) {
    QWidget* target = control(name);
    if (!target)
        return QStringLiteral("no such control");
    if (!target->isVisible())
        return QStringLiteral("not visible");
    const QPoint centre = target->mapTo(&m_window, target->rect().center());
    if (!m_window.rect().contains(centre))
        return QStringLiteral("outside the window");
    QWidget* under = m_window.childAt(centre);
    if (under != target && !target->isAncestorOf(under)) {
        const QWidget* cover = under;
        while (cover && cover->objectName().isEmpty())
            cover = cover->parentWidget();
        return QStringLiteral("covered by %1")
            .arg(cover ? cover->objectName() : QStringLiteral("another control"));
    }
    if (!target->isEnabled())
        return QStringLiteral("disabled");
    if (QWidget* modal = blockingWindow())
        return QStringLiteral("the \"%1\" window blocks the main window").arg(modal->windowTitle());
    // Through the window system, as a mouse click arrives.
    QTest::mouseClick(m_window.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    return {};
}

QString UserActions::pressKey(const QString& name) {
    static const QHash<QString, Qt::Key> keys{{QStringLiteral("Tab"), Qt::Key_Tab},
                                              {QStringLiteral("Backtab"), Qt::Key_Backtab},
                                              {QStringLiteral("Space"), Qt::Key_Space},
                                              {QStringLiteral("Return"), Qt::Key_Return},
                                              {QStringLiteral("Escape"), Qt::Key_Escape}};
    QWindow* target = QGuiApplication::focusWindow();
    if (!target)
        target = m_window.windowHandle();
    if (!target)
        return QStringLiteral("no window to type into");
    const Qt::Key key = keys.value(name);
    QTest::keyClick(target, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    return {};
}
