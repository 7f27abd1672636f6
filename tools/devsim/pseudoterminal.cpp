#include "devsim/pseudoterminal.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

void closeDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PseudoTerminal::PseudoTerminal(QObject* parent)
    : QObject(parent)
    , m_retryTimer(new QTimer(this)) {
    // A master read gives EIO while no slave is open; polling again a little later
    // keeps the loop from spinning on a descriptor that is always "readable".
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(50);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_readNotifier != nullptr)
            m_readNotifier->setEnabled(true);
    });
}

PseudoTerminal::~PseudoTerminal() {
    // The notifiers must go before the descriptors they watch.
    delete m_readNotifier;
    delete m_writeNotifier;
    closeDescriptor(m_slave);
    closeDescriptor(m_master);
}

bool PseudoTerminal::open(QString* error) {
    const auto fail = [&](const char* what) {
        if (error != nullptr)
            *error = systemError(what);
        closeDescriptor(m_slave);
        closeDescriptor(m_master);
        return false;
    };
    if (isOpen())
        close();

    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0)
        return fail("fcntl(FD_CLOEXEC)");
    if (::grantpt(m_master) != 0)
        return fail("grantpt");
    if (::unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl(O_NONBLOCK)");

    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open slave");
    termios settings{};
    if (::tcgetattr(m_slave, &settings) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    if (::tcsetattr(m_slave, TCSANOW, &settings) != 0)
        return fail("tcsetattr");
    m_slavePath = QString::fromLocal8Bit(name);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::flushOutput);
    return true;
}

void PseudoTerminal::close() {
    if (!isOpen())
        return;
    // The notifiers may be the very objects whose signal is being delivered right now.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_retryTimer->stop();
    m_output.clear();
    closeDescriptor(m_slave);
    closeDescriptor(m_master);
    emit closed();
}

void PseudoTerminal::write(const QByteArray& bytes) {
    if (!isOpen() || bytes.isEmpty())
        return;
    m_output.append(bytes);
    flushOutput();
}

qint64 PseudoTerminal::pendingBytes() const {
    qint64 total = 0;
    for (const auto& chunk : m_output)
        total += chunk.size();
    return total;
}

void PseudoTerminal::flushOutput() {
    while (isOpen() && !m_output.isEmpty()) {
        QByteArray& chunk = m_output.first();
        const ssize_t n = ::write(m_master, chunk.constData(), static_cast<size_t>(chunk.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: the slave's input queue is full because nobody reads it; wait
            // until the kernel takes more. Any other error also waits: the master only
            // fails for good when this side closes it.
            break;
        }
        if (n < chunk.size()) {
            chunk.remove(0, static_cast<qsizetype>(n));
            break;
        }
        m_output.removeFirst();
    }
    if (m_writeNotifier != nullptr)
        m_writeNotifier->setEnabled(!m_output.isEmpty());
}

void PseudoTerminal::readMaster() {
    QByteArray bytes;
    char buffer[4096];
    while (isOpen()) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            suspendReading();
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}

void PseudoTerminal::suspendReading() {
    if (m_readNotifier == nullptr)
        return;
    m_readNotifier->setEnabled(false);
    m_retryTimer->start();
}
