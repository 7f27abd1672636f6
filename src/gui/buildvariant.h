#pragma once

#include <QString>

// Tarnwick is built for three targets from one source. Their differences are a
// value chosen at start-up, so one test binary can check all three.
enum class BuildVariant {
    MacX64,  // the current macOS build; also what Linux runs
    MacI386, // the older macOS build
    Windows,
};

BuildVariant defaultBuildVariant();

// Line end of multi-line texts in the variant's own text controls.
QString multiLineEnd(BuildVariant variant);
