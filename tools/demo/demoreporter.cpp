#include "demoreporter.h"

#include "gui/menubar1.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "demooutput.h"

#include <QLabel>
#include <QPushButton>

#include <utility>

DemoReporter::DemoReporter(Window1& window, ByteCounter linkBytes, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_linkBytes(std::move(linkBytes)) {
    connect(&window, &Window1::logged, this, [](const QString& line) { demooutput::printLine("LOG", line); });
    connect(&window, &Window1::pageShown, this, &DemoReporter::onPageShown);
    // "pressed" comes before the button's own click handler runs, for a mouse,
    // the keyboard and a programmatic click alike.
    connect(window.cmdProgram, &QPushButton::pressed, this, &DemoReporter::onProgramPressed);
    connect(window.cmdContinue, &QPushButton::pressed, this, [this] {
        if (m_window.cmdContinue->text() == QStringLiteral("Finished")) {
            m_finishedPressed = true;
            printDevice();
        }
    });
    // The window drew its first page while it was being built.
    onPageShown(window.WIZARD_PAGE);
}

void DemoReporter::onPageShown(std::int64_t page) {
    // A page is redrawn in place at times (a refused file); only a new page is news.
    if (page == m_lastPage)
        return;
    m_lastPage = page;
    demooutput::printLine("PAGE", m_window.lblTitle->text());
    if (page == 4 && !m_finishUpReached) {
        m_finishUpReached = true;

        if (m_programPressed) {
            m_runNs = m_runClock.nsecsElapsed();
            if (m_linkBytes)
                m_bytesInRun = m_linkBytes() - m_bytesAtProgram;
        }
    }
}

void DemoReporter::onProgramPressed() {
    // A press that does not start a run (no port picked, the port did not open)
    // is followed by another one; the run is timed from the last.
    m_programPressed = true;
    m_runClock.start();
    m_bytesAtProgram = m_linkBytes ? m_linkBytes() : 0;
}

std::optional<double> DemoReporter::runSeconds() const {
    if (m_runNs < 0)
        return std::nullopt;
    return static_cast<double>(m_runNs) / 1e9;
}

std::optional<double> DemoReporter::floorSeconds() const {
    if (m_bytesInRun < 0)
        return std::nullopt;
    return static_cast<double>(m_bytesInRun) * BitsPerByte / BitsPerSecond;
}

void DemoReporter::printBuildTexts() const {
    QString build;
    switch (m_window.variant()) {
    case BuildVariant::MacX64:
        build = QStringLiteral("macOS x86-64");
        break;
    case BuildVariant::MacI386:
        build = QStringLiteral("macOS i386");
        break;
    case BuildVariant::Windows:
        build = QStringLiteral("Windows");
        break;
    }
    const QString welcome = m_window.TextArea2->text();
    const QString lineEnd = welcome.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n")
                            : welcome.contains(QLatin1Char('\r'))    ? QStringLiteral("\r")
                                                                     : QStringLiteral("\n");
    demooutput::printLine("TEXTS", QStringLiteral("%1 | quit item \"%2\" | line end %3")
                                       .arg(build, m_window.menuBar1->FileQuit->text(), lineEnd));
}

void DemoReporter::printPace() const {
    const auto run = runSeconds();
    const auto floor = floorSeconds();
    if (!run || !floor)
        return;
    demooutput::printLine("RUN", QString::number(*run, 'f', 3));
    demooutput::printLine("FLOOR", QString::number(*floor, 'f', 3));
}

void DemoReporter::printDevice() {
    // Finish Up comes with the first piece of the new firmware's start-up text; the
    // label follows the rest of it. So the labels are reported as Finish Up shows them
    // when it is left, or when the demo ends on it.
    if (!m_finishUpReached || m_devicePrinted)
        return;
    m_devicePrinted = true;
    demooutput::printLine("DEVICE",
                          m_window.lblModel->text() + QStringLiteral(" | ") + m_window.lblVersion->text());
}
