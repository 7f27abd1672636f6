#pragma once

#include "platform/portinfo.h"

#include <QList>
#include <QStringList>

// Which of the listed ports a bench works on: every one, or those a name, a path
// or a shell pattern selects ("ttyUSB*", "/dev/serial/by-path/*usb-0:1.*"). A
// pattern with a '/' may name ports by links to them (udev's by-id and by-path
// names, which stay with the adapter or the USB socket); such a port is shown
// under the link's name, and opened as the list has it.
class PortPatterns final {
public:
    explicit PortPatterns(QStringList patterns = {});

    bool isEmpty() const { return m_patterns.isEmpty(); }
    // The listed ports the patterns select, in the list's order.
    QList<PortInfo> select(const QList<PortInfo>& listed) const;

private:
    QStringList m_patterns;
};
