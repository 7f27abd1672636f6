#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the process, so libFuzzer records the input that broke it.
[[noreturn]] inline void fuzzFail(const QString& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.toLocal8Bit().constData());
    std::abort();
}

inline void fuzzRequire(bool holds, const char* what) {
    if (!holds)
        fuzzFail(QString::fromLatin1(what));
}

// Bytes as hexadecimal, for failure messages about what went over the link.
inline QString fuzzHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}
