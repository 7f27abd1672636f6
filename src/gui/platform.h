#pragma once

#include "platform/serialplatform.h"

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Everything the windows need from the operating system and the toolkit that a
// test or the demo may want to replace: the serial half (port list, serial
// control, time scale, log folder) and the widget half (message boxes, the
// file dialogs, the file manager, modal dialogs, quitting).
class Platform : public SerialPlatform {
public:
    // A message with an OK button; returns when the user has closed it.
    virtual void messageBox(QWidget* parent, const QString& text) = 0;
    // The open-file dialog restricted to one file type; an empty result means cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& typeName, const QString& extension) = 0;
    // The save-file dialog, starting at the suggested path, offering the file types
    // in the order given (the first chosen at first); an empty result means cancelled.
    virtual QString chooseSaveFile(QWidget* parent, const QString& suggestedPath,
                                   const QStringList& filters) = 0;
    // Shows the folder in the desktop's file manager; false when nothing could show it.
    virtual bool openFolder(const QString& path) = 0;
    // Shows a dialog modally; returns when it has been closed.
    virtual void runModal(QDialog* dialog) = 0;
    virtual void quit() = 0;
};
