#pragma once

#include <QString>

// Which Tarnwick this is, for the first line of a run log: the version of the
// project and a short description of the build (type, compiler, target).
namespace buildinfo {
QString version();
QString build();
} // namespace buildinfo
