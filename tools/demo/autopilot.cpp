#include "autopilot.h"

#include "demooutput.h"
#include "demoplatform.h"
#include "gui/frmagree.h"
#include "gui/window1.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <utility>

namespace {
const QString NothingFound =
    QStringLiteral("Could not find any connected devices. Please make sure the power is on and try again.");
} // namespace

Autopilot::Autopilot(Window1& window, const DemoPlatform& platform, Plan plan, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_platform(platform)
    , m_plan(std::move(plan)) {
    m_stepTimer.setSingleShot(true);
    m_stepTimer.setInterval(m_plan.stepDelayMs);
    connect(&m_stepTimer, &QTimer::timeout, this, &Autopilot::runNextStep);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        giveUp(
            DemoOutcome::TimedOut,
            QStringLiteral("the run did not end within the time limit of %1 s").arg(m_plan.timeLimitSeconds));
    });
    connect(&window, &Window1::pageShown, this, &Autopilot::onPageShown);
    connect(&window, &Window1::logged, this, &Autopilot::onLogged);
}

void Autopilot::start() {
    m_deadline.start(m_plan.timeLimitSeconds * 1000);
    onPageShown(m_window.WIZARD_PAGE);
}

void Autopilot::onPageShown(std::int64_t page) {
    if (m_stopped || page == m_lastPage)
        return;
    m_lastPage = page;
    switch (page) {
    case 0:
        if (m_plan.route == Route::Manual)
            plan({[this] { clickTitle(); }, [this] { pickPort(); }, [this] { pickProduct(); },
                  [this] { pressManualFlash(); }});
        else
            plan({[this] { pressContinue(); }, [this] { pressAgree(); }});
        break;
    case 2:
        plan({[this] { pressBrowse(); }});
        break;
    case 3:
        plan({[this] { pressProgram(); }});
        break;
    case 4:
        plan({[this] { pressFinished(); }});
        break;
    default:
        // Device Discovery: the scan runs by itself, or "Manual Flash" moves on at once.
        break;
    }
}

void Autopilot::onLogged(const QString& line) {
    if (m_stopped || line != NothingFound)
        return;
    if (m_plan.route == Route::Recovery)
        plan({[this] { pressRecovery(); }, [this] { pickPort(); }});
    else
        giveUp(DemoOutcome::Other, QStringLiteral("the scan found no device; a device that waits in its "
                                                  "bootloader is programmed with --recovery"));
}

void Autopilot::plan(const QList<Step>& steps) {
    m_steps.append(steps);
    if (!m_stepTimer.isActive())
        m_stepTimer.start();
}

void Autopilot::runNextStep() {
    if (m_stopped || m_steps.isEmpty())
        return;
    const Step step = m_steps.takeFirst();
    step();
    if (!m_stopped && !m_steps.isEmpty())
        m_stepTimer.start();
}

void Autopilot::giveUp(DemoOutcome outcome, const QString& reason) {
    if (m_stopped)
        return;
    m_stopped = true;
    m_steps.clear();
    m_stepTimer.stop();
    m_deadline.stop();
    demooutput::printError(QStringLiteral("autopilot: ") + reason);
    Q_EMIT gaveUp(outcome);
}

bool Autopilot::press(QAbstractButton* button) {
    // A user can press only what is there to press.
    if (!button->isEnabled() || !button->isVisibleTo(&m_window)) {
        giveUp(DemoOutcome::Other,
               QStringLiteral("\"%1\" cannot be pressed now").arg(button->text().remove(QLatin1Char('&'))));
        return false;
    }
    button->click();
    return true;
}

void Autopilot::pressContinue() {
    press(m_window.cmdContinue);
}

void Autopilot::pressAgree() {
    // Continue shows the agreement window without waiting for it.
    press(m_window.agreementWindow()->PushButton1);
}

void Autopilot::pressRecovery() {
    press(m_window.cmdRecovery);
}

void Autopilot::clickTitle() {
    // --expanded may have widened the window already; another click would narrow it.
    if (m_window.isExpanded())
        return;
    auto* title = m_window.lblTitle;
    const QPointF at(5, 5);
    const QPointF global = title->mapToGlobal(at);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(title, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(title, &up);
    if (!m_window.isExpanded())
        giveUp(DemoOutcome::Other, QStringLiteral("a click on the title did not widen the window"));
}

void Autopilot::pickPort() {
    // Rows are "Select Port" and then one "<name> <driver>" per port; the
    // simulated device's name is its terminal's path.
    auto* ports = m_window.PopupMenu1;
    const QString prefix = m_plan.portPath + QLatin1Char(' ');
    for (int row = 1; row < ports->count(); ++row) {
        if (ports->itemText(row).startsWith(prefix)) {
            ports->setCurrentIndex(row);
            return;
        }
    }
    giveUp(DemoOutcome::Other, QStringLiteral("the port list does not show %1").arg(m_plan.portPath));
}

void Autopilot::pickProduct() {
    auto* products = m_window.PopupMenu2;
    const int row = products->findText(m_plan.productName, Qt::MatchExactly);
    if (row < 0) {
        giveUp(DemoOutcome::Other,
               QStringLiteral("the product list does not show %1").arg(m_plan.productName));
        return;
    }
    products->setCurrentIndex(row);
}

void Autopilot::pressManualFlash() {
    const auto before = m_platform.messages().size();
    if (press(m_window.PB1) && m_platform.messages().size() > before)
        giveUp(DemoOutcome::Other, QStringLiteral("\"Manual Flash\" did not move on"));
}

void Autopilot::pressBrowse() {
    // The file dialog and any message box answer at once, so the window has
    // judged the file by the time the press returns.
    const auto before = m_platform.messages().size();
    if (!press(m_window.cmdBrowse))
        return;
    if (m_platform.messages().size() > before || m_window.WIZARD_PAGE == 2)
        giveUp(DemoOutcome::FileRefused, QStringLiteral("the firmware file was refused"));
}

void Autopilot::pressProgram() {
    const auto before = m_platform.messages().size();
    if (!press(m_window.cmdProgram))
        return;
    if (m_platform.messages().size() > before || m_window.session().phase() != RunPhase::Polling)
        giveUp(DemoOutcome::Other, QStringLiteral("Program did not start the run"));
}

void Autopilot::pressFinished() {
    if (m_window.cmdContinue->text() != QStringLiteral("Finished")) {
        giveUp(DemoOutcome::Other, QStringLiteral("Finish Up does not offer \"Finished\""));
        return;
    }
    press(m_window.cmdContinue);
}
