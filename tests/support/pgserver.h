#pragma once

// A PostgreSQL server of the tests' own: made in a fresh temporary folder outside the
// checkout, on a free local port, listening on 127.0.0.1 and a socket in that folder,
// and stopped when the object goes (a failed check included). The server refuses to
// run as root, so under root it runs as the "postgres" user Debian's package makes,
// its folder handed to that user.
//
// The administrator connects through the socket without a password; every other role
// connects over TCP with a password, which the tests keep in a password file of their
// own (PGPASSFILE), as a station would.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class PgServer final {
public:
    PgServer() = default;
    ~PgServer() { stop(true); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The server's programs, or empty when PostgreSQL is not installed.
    static QString binaries() {
        const QDir root(QStringLiteral("/usr/lib/postgresql"));
        auto versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(),
                  [](const QString& a, const QString& b) { return a.toDouble() < b.toDouble(); });
        for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
            const QString bin = root.filePath(*it + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) &&
                QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return QString();
    }

    // Commits synced to the disk, as a real server's: for benchmarks. The suites go
    // faster without.
    bool durable = false;

    // Makes the cluster and starts it; the reason in error() when it cannot.
    bool start() {
        m_bin = binaries();
        if (m_bin.isEmpty())
            return fail(QStringLiteral("PostgreSQL's server is not installed"));
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        m_asRoot = ::geteuid() == 0;
        if (m_asRoot) {
            // The folder QTemporaryDir made is the root's alone.
            if (QProcess::execute(QStringLiteral("chown"),
                                  {QStringLiteral("-R"), QStringLiteral("postgres:"), m_dir.path()}) != 0)
                return fail(QStringLiteral("cannot hand %1 to the postgres user").arg(m_dir.path()));
        }
        m_port = freePort();
        QString out;
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-U"), admin(), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--no-sync"),
                  QStringLiteral("--no-instructions")},
                 &out))
            return fail(QStringLiteral("initdb failed: ") + out);
        return resume();
    }

    // Starts the server again after stop(), on the same port.
    bool resume() {
        QString out;
        const QString options =
            QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=%3 "
                           "-c max_connections=200")
                .arg(m_port)
                .arg(m_dir.path(), durable ? QStringLiteral("on") : QStringLiteral("off"));
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                  m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                 &out))
            return fail(QStringLiteral("the server did not start: ") + out + serverLog());
        m_running = true;
        return true;
    }

    // Stops it; immediately drops every connection at once, as a crash or a pulled cable.
    void stop(bool immediately = false) {
        if (!m_running)
            return;
        QString out;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data(), QStringLiteral("-m"),
             immediately ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("-w"),
             QStringLiteral("stop")},
            &out);
        m_running = false;
    }

    // psql as the administrator, through the socket; its output, or an empty string and false.
    bool sql(const QString& statements, QString* output = nullptr,
             const QString& database = QStringLiteral("postgres")) {
        QString out;
        const bool ok =
            run(QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                 QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_dir.path(),
                 QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), admin(),
                 QStringLiteral("-d"), database, QStringLiteral("-c"), statements},
                &out);
        if (output)
            *output = out.trimmed();
        return ok;
    }

    // A role that logs in with a password, written to the tests' password file.
    bool addRole(const QString& role, const QString& password, const QString& attributes = QString()) {
        if (!sql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' %3").arg(role, password, attributes)))
            return false;
        return notePassword(role, password);
    }

    // A password for a role that exists, written to the tests' password file.
    bool setPassword(const QString& role, const QString& password) {
        if (!sql(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(role, password)))
            return false;
        return notePassword(role, password);
    }

    bool notePassword(const QString& role, const QString& password) {
        QFile file(passFile());
        if (!file.open(QIODevice::Append))
            return false;
        file.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(m_port).arg(role, password).toUtf8());
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // A connection string for a role over TCP, the password from the password file.
    QString url(const QString& role, const QString& database) const {
        return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3").arg(m_port).arg(role, database);
    }
    QString adminUrl(const QString& database) const {
        return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
            .arg(m_dir.path())
            .arg(m_port)
            .arg(admin(), database);
    }

    bool isRunning() const { return m_running; }
    QString passFile() const { return m_dir.filePath(QStringLiteral("pgpass")); }
    int port() const { return m_port; }
    QString error() const { return m_error; }
    static QString admin() { return QStringLiteral("tarnwick_admin"); }

    QString serverLog() const {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QString();
    }

private:
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }

public:
    // A port nothing listens on at the moment.
    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

private:
    bool run(const QString& program, const QStringList& arguments, QString* output) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The server's own folder: the checkout may be one the postgres user cannot
        // enter (root's home), and psql says so on every call from there.
        process.setWorkingDirectory(m_dir.path());
        QString path = m_bin + QLatin1Char('/') + program;
        if (!QFile::exists(path))
            path = QStandardPaths::findExecutable(program);
        if (m_asRoot) {
            process.start(
                QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), path} +
                    arguments);
        } else {
            process.start(path, arguments);
        }
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        *output = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tarnwick-pg-XXXXXX")};
    QString m_bin;
    QString m_error;
    int m_port = 0;
    bool m_asRoot = false;
    bool m_running = false;
};
