#pragma once

#include "gui/platform.h"
#include "platform/systemportlist.h"

// The real thing: QSerialPort, QMessageBox, QFileDialog, QApplication::quit.
class QtPlatform : public Platform {
public:
    PortList& ports() override;
    std::unique_ptr<SerialControl> createSerialControl() override;
    // What tells a station that ports came or went: the system's notices and the
    // folders of extra ports, as for the command-line station.
    std::unique_ptr<PortWatcher> createPortWatcher() override;
    void messageBox(QWidget* parent, const QString& text) override;
    QString chooseFile(QWidget* parent, const QString& typeName, const QString& extension) override;
    QString chooseSaveFile(QWidget* parent, const QString& suggestedPath,
                           const QStringList& filters) override;
    bool openFolder(const QString& path) override;
    void runModal(QDialog* dialog) override;
    void quit() override;

    SystemPortList& systemPorts() { return m_ports; }

    // "Hex/hex (*.HEX *.hex ...)": every spelling of the extension, so the
    // dialog matches it in either case on case-sensitive file systems too.
    static QString fileFilter(const QString& typeName, const QString& extension);

private:
    SystemPortList m_ports;
};
