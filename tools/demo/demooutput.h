#pragma once

#include <QString>

// The demo's standard output, read line by line by scripts: every line is
// written and flushed at once, so a reader sees it while the run goes on.
namespace demooutput {

// Keeps printable ASCII and writes every other byte, and the backslash, as
// \xNN: log lines can carry raw bytes from the link, one line must stay one
// line, and a reader must be able to tell an escape from the bytes "\x".
QString escaped(const QString& text);

// "PREFIX: text" on standard output, escaped and flushed.
void printLine(const char* prefix, const QString& text);

// "tarnwick-demo: text" on the error output.
void printError(const QString& text);

} // namespace demooutput
