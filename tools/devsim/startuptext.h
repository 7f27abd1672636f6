#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace startuptext {

// The start-up text as given on a command line: "\r", "\n", "\\" and "\xNN" (two hex
// digits) stand for those bytes, every other character for its Latin-1 byte. The text
// must end with the label of the version the update installs ("v1.2.4" for 1.2.4).
// Gives nothing, and the reason in *error, otherwise.
std::optional<QByteArray> parse(const QString& text, const QString& newVersion, QString* error);

} // namespace startuptext
