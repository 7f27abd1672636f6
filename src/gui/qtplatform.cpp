#include "gui/qtplatform.h"

#include "platform/nativeserialcontrol.h"
#include "platform/portwatcher.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

PortList& QtPlatform::ports() {
    return m_ports;
}

std::unique_ptr<SerialControl> QtPlatform::createSerialControl() {
    return createNativeSerialControl();
}

std::unique_ptr<PortWatcher> QtPlatform::createPortWatcher() {
    return m_ports.createWatcher();
}

void QtPlatform::messageBox(QWidget* parent, const QString& text) {
    QMessageBox box(parent);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString QtPlatform::fileFilter(const QString& typeName, const QString& extension) {
    QString bare = extension;
    if (bare.startsWith(QLatin1Char('.')))
        bare.remove(0, 1);
    QStringList patterns;
    const auto n = bare.size();
    for (int mask = 0; mask < (1 << n); ++mask) {
        QString spelling = bare.toLower();
        for (int i = 0; i < n; ++i) {
            if (mask & (1 << i))
                spelling[i] = spelling[i].toUpper();
        }
        const auto pattern = QStringLiteral("*.") + spelling;
        if (!patterns.contains(pattern))
            patterns.append(pattern);
    }
    return QStringLiteral("%1 (%2)").arg(typeName, patterns.join(QLatin1Char(' ')));
}

QString QtPlatform::chooseFile(QWidget* parent, const QString& typeName, const QString& extension) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), fileFilter(typeName, extension));
}

QString QtPlatform::chooseSaveFile(QWidget* parent, const QString& suggestedPath,
                                   const QStringList& filters) {
    return QFileDialog::getSaveFileName(parent, QString(), suggestedPath, filters.join(QStringLiteral(";;")));
}

bool QtPlatform::openFolder(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtPlatform::runModal(QDialog* dialog) {
    dialog->exec();
}

void QtPlatform::quit() {
    QApplication::quit();
}
