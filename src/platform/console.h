#pragma once

#include <QString>

// The tool's two streams: data on standard output, messages for people on
// standard error. Each write is flushed at once, so that a script reading the
// tool's output line by line sees every line as it happens.
namespace console {

void out(const QString& text);
void err(const QString& text);
// Whether standard output is a terminal that takes cursor movement.
bool outIsTerminal();

} // namespace console
