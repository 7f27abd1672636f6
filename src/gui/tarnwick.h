#pragma once

#include <QApplication>

// The application object: version 1.2.0, final release. It adds nothing to
// the toolkit's application but its identity.
class Tarnwick final : public QApplication {
    Q_OBJECT
public:
    Tarnwick(int& argc, char** argv);

    static constexpr const char* Version = "1.2.0";
};
