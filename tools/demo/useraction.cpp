#include "useraction.h"

#include <QStringList>

namespace {
std::optional<UserAction> fail(QString* error, const QString& text) {
    if (error != nullptr)
        *error = text;
    return std::nullopt;
}
} // namespace

const QStringList& UserAction::controlNames() {
    static const QStringList names{
        QStringLiteral("cmdBack"),    QStringLiteral("cmdContinue"), QStringLiteral("cmdBrowse"),
        QStringLiteral("cmdProgram"), QStringLiteral("cmdRecovery"), QStringLiteral("PB1"),
        QStringLiteral("cmdAuto"),    QStringLiteral("pbHello"),     QStringLiteral("cmdClose")};
    return names;
}

const QStringList& UserAction::keyNames() {
    static const QStringList names{QStringLiteral("Tab"), QStringLiteral("Backtab"), QStringLiteral("Space"),
                                   QStringLiteral("Return"), QStringLiteral("Escape")};
    return names;
}

std::optional<UserAction> UserAction::parse(const QString& text, QString* error) {
    const auto colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return fail(error, QStringLiteral("expected MOMENT:ACTION"));
    const QString moment = text.left(colon);
    const QString action = text.mid(colon + 1);

    UserAction act;
    act.text = action;
    bool ok = false;
    if (moment == QStringLiteral("scan")) {
        act.moment = Moment::Scan;
    } else if (moment.startsWith(QStringLiteral("page="))) {
        act.moment = Moment::Page;
        act.number = moment.mid(5).toInt(&ok);
        if (!ok || act.number < 0 || act.number > 4)
            return fail(error, QStringLiteral("page=N takes a page from 0 to 4"));
    } else if (moment.startsWith(QStringLiteral("command="))) {
        act.moment = Moment::Command;
        act.number = moment.mid(8).toInt(&ok);
        if (!ok || act.number < 1)
            return fail(error, QStringLiteral("command=N takes a command number from 1"));
    } else {
        return fail(error, QStringLiteral("the moment is page=N, scan or command=N"));
    }

    if (controlNames().contains(action)) {
        act.kind = Kind::Click;
        act.argument = action;
    } else if (action == QStringLiteral("close-progress")) {
        act.kind = Kind::CloseProgress;
    } else if (action.startsWith(QStringLiteral("key="))) {
        act.kind = Kind::Key;
        act.argument = action.mid(4);
        if (!keyNames().contains(act.argument))
            return fail(error, QStringLiteral("key= takes one of ") + keyNames().join(QLatin1Char('|')));
    } else if (action.startsWith(QStringLiteral("file="))) {
        act.kind = Kind::File;
        act.argument = action.mid(5);
        if (act.argument.isEmpty())
            return fail(error, QStringLiteral("file= takes a path"));
    } else if (action.startsWith(QStringLiteral("plug="))) {
        act.kind = Kind::Plug;
        act.argument = action.mid(5);
        if (act.argument.isEmpty())
            return fail(error, QStringLiteral("plug= takes a serial port's path"));
    } else if (action.startsWith(QStringLiteral("unplug="))) {
        act.kind = Kind::Unplug;
        act.argument = action.mid(7);
        if (act.argument.isEmpty())
            return fail(error, QStringLiteral("unplug= takes a serial port's name"));
    } else {
        return fail(error,
                    QStringLiteral("the action is a control (") + controlNames().join(QLatin1Char('|')) +
                        QStringLiteral("), close-progress, key=KEY, file=PATH, plug=PATH or unplug=NAME"));
    }
    return act;
}
