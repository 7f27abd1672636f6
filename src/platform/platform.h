#pragma once

#include <QString>

#include <memory>

class PortList;
class SerialControl;
class QDialog;
class QWidget;

// Everything the windows need from the operating system and the toolkit that a
// test or the demo may want to replace: the port list, the serial control,
// message boxes, the open-file dialog, modal dialogs, quitting, and the clock's
// scale for the system's timer periods.
class Platform {
public:
    virtual ~Platform() = default;

    virtual PortList& ports() = 0;
    virtual std::unique_ptr<SerialControl> createSerialControl() = 0;

    // A message with an OK button; returns when the user has closed it.
    virtual void messageBox(QWidget* parent, const QString& text) = 0;
    // The open-file dialog restricted to one file type; an empty result means cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& typeName, const QString& extension) = 0;
    // Shows a dialog modally; returns when it has been closed.
    virtual void runModal(QDialog* dialog) = 0;
    virtual void quit() = 0;

    // 1.0 runs the timers at their real periods; tests may run them faster.
    virtual double timeScale() const { return 1.0; }
};
