#include "platform/macportnotifier.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/serial/IOSerialKeys.h>

namespace {

// An iterator must be run to its end for IOKit to notify again; the services it
// gives are only counted, as the list is read afresh.
bool drain(io_iterator_t iterator) {
    bool any = false;
    while (const io_object_t service = IOIteratorNext(iterator)) {
        any = true;
        IOObjectRelease(service);
    }
    return any;
}

} // namespace

MacPortNotifier::MacPortNotifier(QObject* parent)
    : QObject(parent) {}

MacPortNotifier::~MacPortNotifier() {
    if (m_matched)
        IOObjectRelease(m_matched);
    if (m_terminated)
        IOObjectRelease(m_terminated);
    if (m_port)
        IONotificationPortDestroy(static_cast<IONotificationPortRef>(m_port));
}

bool MacPortNotifier::start() {
    auto* port = IONotificationPortCreate(MACH_PORT_NULL);
    if (!port)
        return false;
    m_port = port;
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);

    // Each call consumes one reference to its matching dictionary.
    CFMutableDictionaryRef matching = IOServiceMatching(kIOSerialBSDServiceValue);
    if (!matching)
        return false;
    CFDictionarySetValue(matching, CFSTR(kIOSerialBSDTypeKey), CFSTR(kIOSerialBSDAllTypes));
    CFRetain(matching);
    io_iterator_t matched = 0;
    if (IOServiceAddMatchingNotification(port, kIOMatchedNotification, matching,
                                         &MacPortNotifier::serviceEvent, this, &matched) != KERN_SUCCESS) {
        CFRelease(matching);
        return false;
    }
    m_matched = matched;
    io_iterator_t terminated = 0;
    if (IOServiceAddMatchingNotification(port, kIOTerminatedNotification, matching,
                                         &MacPortNotifier::serviceEvent, this, &terminated) != KERN_SUCCESS)
        return false;
    m_terminated = terminated;
    // The ports present now arm the iterators; the list has been read already.
    drain(m_matched);
    drain(m_terminated);
    return true;
}

void MacPortNotifier::serviceEvent(void* self, unsigned int iterator) {
    if (drain(iterator))
        Q_EMIT static_cast<MacPortNotifier*>(self)->changed();
}
