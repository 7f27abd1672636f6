#pragma once

#include "gui/buildvariant.h"

#include <QMenuBar>

#include <functional>

class QAction;
class QMenu;
class Window1;

// File, Edit and Help. The Edit items act on whichever text control has the
// keyboard focus; About is the window's own handler.
class MenuBar1 final : public QMenuBar {
    Q_OBJECT
public:
    explicit MenuBar1(Window1& window);

    void setAboutHandler(std::function<void()> handler);

    QMenu* FileMenu = nullptr;
    QAction* FileQuit = nullptr;
    QMenu* EditMenu = nullptr;
    QAction* EditUndo = nullptr;
    QAction* UntitledMenu1 = nullptr;
    QAction* EditCut = nullptr;
    QAction* EditCopy = nullptr;
    QAction* EditPaste = nullptr;
    QAction* EditClear = nullptr;
    QAction* UntitledMenu0 = nullptr;
    QAction* EditSelectAll = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* AboutItem = nullptr;

private:
    enum class EditAction { Undo, Cut, Copy, Paste, Clear, SelectAll };
    void edit(EditAction action);

    std::function<void()> m_about;
};
