// A station's forwarding as a process of its own, for the suite to kill mid-way:
//   line_forwarder CONNECTION OUTBOX
// sends what the outbox holds, prints "drained" once nothing waits, and exits.
#include "engine/line/recordforwarder.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const auto arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: line_forwarder CONNECTION OUTBOX\n";
        return 1;
    }
    RecordForwarder forwarder;
    QString error;
    if (!forwarder.open(arguments.at(1), arguments.at(2), &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    const bool drained = forwarder.drain(120000);
    QTextStream(stdout) << (drained ? "drained\n" : "not drained\n");
    return drained ? 0 : 2;
}
