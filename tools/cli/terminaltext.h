#pragma once

#include <QString>
#include <QStringList>

// Text measured and fitted as a terminal shows it: in character cells, not in
// QChars, so that a line redrawn in place never wraps onto a second row (a wrapped
// line breaks the count of rows the next redraw goes back over).
namespace terminaltext {

// Two cells for the wide East Asian characters and the emoji that terminals draw
// double, none for combining marks and format characters, one for the rest.
int width(const QString& text);
// The text in at most `columns` cells, cut with a "…" when it is longer. Control
// characters (a line break in a system's message, say) become spaces: on a
// terminal they would move the cursor.
QString cut(const QString& text, int columns);
// The text broken at spaces (inside a word only when the word alone is too long)
// into rows of at most `columns` cells, each beginning with `indent`. For what
// must be read whole, such as a command to copy.
QStringList wrapped(const QString& text, int columns, const QString& indent);

} // namespace terminaltext
