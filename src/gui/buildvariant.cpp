#include "gui/buildvariant.h"

BuildVariant defaultBuildVariant() {
#ifdef Q_OS_WIN
    return BuildVariant::Windows;
#else
    return BuildVariant::MacX64;
#endif
}

QString multiLineEnd(BuildVariant variant) {
    return variant == BuildVariant::Windows ? QStringLiteral("\r\n") : QStringLiteral("\r");
}
