#pragma once

#include <QObject>

// macOS: IOKit's notifications of serial services (IOSerialBSDClient) matched and
// terminated, delivered on the main run loop, which Qt's event loop runs. A
// service is published once its /dev/cu.* and /dev/tty.* nodes exist.
class MacPortNotifier final : public QObject {
    Q_OBJECT
public:
    explicit MacPortNotifier(QObject* parent = nullptr);
    ~MacPortNotifier() override;

    bool start();

Q_SIGNALS:
    void changed();

private:
    // IOKit's callback, with this object as its reference.
    static void serviceEvent(void* self, unsigned int iterator);

    // IONotificationPortRef and io_iterator_t, kept opaque so that the header needs no IOKit.
    void* m_port = nullptr;
    unsigned int m_matched = 0;
    unsigned int m_terminated = 0;
};
