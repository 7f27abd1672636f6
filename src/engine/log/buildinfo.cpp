#include "engine/log/buildinfo.h"

#include <QSysInfo>

namespace buildinfo {

QString version() {
    return QStringLiteral(TARNWICK_VERSION);
}

QString build() {
#if defined(__clang__)
    const QString compiler = QStringLiteral("clang " __clang_version__);
#elif defined(__GNUC__)
    const QString compiler = QStringLiteral("gcc " __VERSION__);
#elif defined(_MSC_VER)
    const QString compiler = QStringLiteral("msvc %1").arg(_MSC_VER);
#else
    const QString compiler = QStringLiteral("unknown compiler");
#endif
    return QStringLiteral("%1, %2, %3").arg(QStringLiteral(TARNWICK_BUILD_TYPE), compiler, QSysInfo::buildAbi());
}

} // namespace buildinfo
