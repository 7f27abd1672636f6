#pragma once

#include <QString>

#include <optional>

// One --act MOMENT:ACTION of the autopilot: something a user does at a given
// moment of the run.
struct UserAction {
    enum class Moment { Page, Scan, Command };
    enum class Kind { Click, CloseProgress, Key, File, Plug, Unplug };

    Moment moment = Moment::Page;
    // The page (0 to 4) or the bootloader command's number (from 1).
    int number = 0;
    Kind kind = Kind::Click;
    // The control's name, the key's name, the file's path, or the port's path or name.
    QString argument;
    // The ACTION part as given, for the ACT: lines.
    QString text;

    // Gives nothing, and the reason in *error, for a text that is no action.
    static std::optional<UserAction> parse(const QString& text, QString* error);
    // The names a click may take, and the keys a key press may send.
    static const QStringList& controlNames();
    static const QStringList& keyNames();
};
