#include "gui/menubar1.h"

#include "gui/textarea.h"
#include "gui/window1.h"
#include "gui/platform.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

MenuBar1::MenuBar1(Window1& window)
    : QMenuBar(&window) {
    setObjectName(QStringLiteral("MenuBar1"));
    const bool windows = window.variant() == BuildVariant::Windows;

    FileMenu = addMenu(QStringLiteral("&File"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    FileQuit = FileMenu->addAction(windows ? QStringLiteral("E&xit") : QStringLiteral("&Quit"));
    FileQuit->setObjectName(QStringLiteral("FileQuit"));
    FileQuit->setMenuRole(QAction::QuitRole);
    if (!windows)
        FileQuit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(FileQuit, &QAction::triggered, &window, [&window] { window.platform().quit(); });

    EditMenu = addMenu(QStringLiteral("&Edit"));
    EditMenu->setObjectName(QStringLiteral("EditMenu"));
    auto addEdit = [this](const char* name, const QString& caption, const char* shortcut, EditAction action) {
        auto* item = EditMenu->addAction(caption);
        item->setObjectName(QLatin1String(name));
        if (shortcut)
            item->setShortcut(QKeySequence(QLatin1String(shortcut)));
        connect(item, &QAction::triggered, this, [this, action] { edit(action); });
        return item;
    };
    // Cmd on macOS is Qt's Ctrl, so both variants spell their shortcuts the same.
    EditUndo = addEdit("EditUndo", QStringLiteral("&Undo"), "Ctrl+Z", EditAction::Undo);
    UntitledMenu1 = EditMenu->addSeparator();
    UntitledMenu1->setObjectName(QStringLiteral("UntitledMenu1"));
    EditCut = addEdit("EditCut", QStringLiteral("Cu&t"), "Ctrl+X", EditAction::Cut);
    EditCopy = addEdit("EditCopy", QStringLiteral("&Copy"), "Ctrl+C", EditAction::Copy);
    EditPaste = addEdit("EditPaste", QStringLiteral("&Paste"), "Ctrl+V", EditAction::Paste);
    EditClear = addEdit("EditClear", QStringLiteral("&Delete"), nullptr, EditAction::Clear);
    UntitledMenu0 = EditMenu->addSeparator();
    UntitledMenu0->setObjectName(QStringLiteral("UntitledMenu0"));
    EditSelectAll = addEdit("EditSelectAll", QStringLiteral("Select &All"), "Ctrl+A", EditAction::SelectAll);

    HelpMenu = addMenu(QStringLiteral("Help"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    AboutItem = HelpMenu->addAction(QStringLiteral("About"));
    AboutItem->setObjectName(QStringLiteral("AboutItem"));
    AboutItem->setMenuRole(QAction::AboutRole);
    AboutItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(AboutItem, &QAction::triggered, this, [this] {
        if (m_about)
            m_about();
    });
    // About and Select All share their shortcut. Two window-wide owners of one
    // key would make it reach neither, so the key selects the focused text (the
    // commoner intent) and About's shortcut acts only while its menu is open.
    AboutItem->setShortcutContext(Qt::WidgetShortcut);
}

void MenuBar1::setAboutHandler(std::function<void()> handler) {
    m_about = std::move(handler);
}

void MenuBar1::edit(EditAction action) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* log = qobject_cast<TextArea*>(focus))
        log->showPending();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        switch (action) {
        case EditAction::Undo:
            plain->undo();
            break;
        case EditAction::Cut:
            plain->cut();
            break;
        case EditAction::Copy:
            plain->copy();
            break;
        case EditAction::Paste:
            plain->paste();
            break;
        case EditAction::Clear:
            if (!plain->isReadOnly())
                plain->textCursor().removeSelectedText();
            break;
        case EditAction::SelectAll:
            plain->selectAll();
            break;
        }
    } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        switch (action) {
        case EditAction::Undo:
            line->undo();
            break;
        case EditAction::Cut:
            line->cut();
            break;
        case EditAction::Copy:
            line->copy();
            break;
        case EditAction::Paste:
            line->paste();
            break;
        case EditAction::Clear:
            line->del();
            break;
        case EditAction::SelectAll:
            line->selectAll();
            break;
        }
    }
}
