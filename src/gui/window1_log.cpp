// The activity log kept on disk: a run log for every scan and every update the
// window makes, with every line the expanded view's log shows whatever the
// window's width, and the activity log's context menu (Save Log As..., Open Log Folder).
#include "engine/firmware/producttable.h"
#include "engine/log/buildinfo.h"
#include "engine/log/runlog.h"
#include "engine/log/runlogheader.h"
#include "gui/platform.h"
#include "gui/textarea.h"
#include "gui/window1.h"

#include <QDir>
#include <QFile>
#include <QMenu>

namespace {

QString variantName(BuildVariant variant) {
    switch (variant) {
    case BuildVariant::MacX64:
        return QStringLiteral("macOS x86-64 texts");
    case BuildVariant::MacI386:
        return QStringLiteral("macOS i386 texts");
    case BuildVariant::Windows:
        return QStringLiteral("Windows texts");
    }
    return QString();
}

} // namespace

void Window1::startRunLog(const PortInfo& port, bool withFirmware) {
    // A run that ended without a word (a new scan over an old one) is closed first.
    endRunLog(QStringLiteral("replaced by a new run"), DeviceState::Untouched, RunLog::Verdict::Unstated);
    const QString folder = m_platform.logFolder();
    if (folder.isEmpty())
        return;
    m_runLog = new RunLog(this);
    // One line in the activity log says the logs cannot be kept; the runs go on without them.
    connect(m_runLog, &RunLog::warning, this, [this](const QString& text) {
        if (m_logWarned)
            return;
        m_logWarned = true;
        LogTxt(text);
    });
    if (!m_runLog->begin(folder, port.name.isEmpty() ? QStringLiteral("scan") : port.systemLocation,
                         QDateTime::currentDateTime()))
        return;
    auto header = RunLogHeader::describing(buildinfo::version(), buildinfo::build() + QStringLiteral(", ") +
                                                                     variantName(m_variant));
    header.port = port;
    if (withFirmware) {
        header.setFirmwareFile(m_loadedPath);
        if (const Product* product = m_session->imageProduct())
            header.product = product->name;
    }
    m_runLog->writeHeader(header);
}

void Window1::endRunLog(const QString& outcome, DeviceState state, RunLog::Verdict verdict) {
    if (!m_runLog)
        return;
    m_runLog->finish(outcome, deviceStateWords(state), verdict);
    m_runLog->deleteLater();
    m_runLog = nullptr;
}

void Window1::onDetailLogged(const QString& line) {
    // The expanded view shows the lines; the run log keeps them at any width.
    if (isExpanded())
        LogTxt(line);
    else if (m_runLog)
        m_runLog->line(line);
}

QString Window1::runLogPath() const {
    return m_runLog ? m_runLog->path() : QString();
}

void Window1::offerLogMenu(TextArea* log) {
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log, &QWidget::customContextMenuRequested, this, [this, log](const QPoint& at) {
        auto* menu = logMenu(log);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(log->viewport()->mapToGlobal(at));
    });
}

QMenu* Window1::logMenu(TextArea* log) {
    auto* menu = log->createStandardContextMenu();
    menu->addSeparator();
    auto* save = menu->addAction(QStringLiteral("Save Log As\u2026"));
    connect(save, &QAction::triggered, this, [this, log] { saveLog(log); });
    auto* open = menu->addAction(QStringLiteral("Open Log Folder"));
    open->setEnabled(!m_platform.logFolder().isEmpty());
    connect(open, &QAction::triggered, this, &Window1::openLogFolder_Action);
    return menu;
}

QStringList Window1::logSaveFilters() {
    return {QStringLiteral("Text files (*.txt *.log)"), QStringLiteral("All files (*)")};
}

void Window1::saveLogAs_Action() {
    saveLog(txtLog);
}

void Window1::saveLog(const TextArea* log) {
    const auto suggested = QDir(QDir::homePath()).filePath(QStringLiteral("tarnwick-log.txt"));
    const auto path = m_platform.chooseSaveFile(this, suggested, logSaveFilters());
    if (path.isEmpty())
        return;
    // What the log shows, as it shows it: its lines with their line ends.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(log->text().toUtf8()) < 0 ||
        !file.flush()) {
        m_platform.messageBox(this, QStringLiteral("The log could not be saved: ") + file.errorString());
        return;
    }
}

void Window1::openLogFolder_Action() {
    const auto folder = m_platform.logFolder();
    if (folder.isEmpty())
        return;
    // The folder is made by the first run; before that there is an empty one to show.
    QDir().mkpath(folder);
    m_platform.openFolder(folder);
}
