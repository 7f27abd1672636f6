#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class Window1;

// Follows a run through the main window's signals, whoever presses the
// buttons: prints each page reached and each activity-log line, notes when
// Program and Finished were pressed, and measures the run from Program to
// Finish Up together with the bytes the link carried meanwhile.
class DemoReporter final : public QObject {
    Q_OBJECT
public:
    // linkBytes counts the bytes the link has carried both ways so far; without
    // it (a device on a real port) the run is timed but has no floor.
    using ByteCounter = std::function<qint64()>;
    DemoReporter(Window1& window, ByteCounter linkBytes, QObject* parent = nullptr);

    bool finishUpReached() const { return m_finishUpReached; }
    bool finishedPressed() const { return m_finishedPressed; }

    // Seconds from the last press of Program to Finish Up, when both happened.
    std::optional<double> runSeconds() const;
    // The time the bytes sent and received in that span need on the wire at
    // 38400 bit/s, 10 bits a byte: no run over a real link can be shorter.
    std::optional<double> floorSeconds() const;
    // "RUN: " and "FLOOR: " lines, when the run reached Finish Up.
    void printPace() const;
    // "TEXTS: " with what differs between the builds: the build the window
    // runs as, its quit item, and the line end of its multi-line texts.
    void printBuildTexts() const;
    // "DEVICE: <model> | <version label>" once, when the run reached Finish Up.
    void printDevice();

    static constexpr double BitsPerSecond = 38400.0;
    static constexpr double BitsPerByte = 10.0;

private:
    void onPageShown(std::int64_t page);
    void onProgramPressed();

    Window1& m_window;
    ByteCounter m_linkBytes;
    std::int64_t m_lastPage = -1;
    bool m_finishUpReached = false;
    bool m_finishedPressed = false;
    bool m_devicePrinted = false;

    bool m_programPressed = false;
    QElapsedTimer m_runClock;
    qint64 m_runNs = -1;
    qint64 m_bytesAtProgram = 0;
    qint64 m_bytesInRun = -1;
};
