#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A file opened only for adding to its end, through the system's own calls rather
// than QFile: a device or a pipe named as the file must fail with the system's words
// and never make Qt print a warning, and a piece that could not be written whole
// must be cut back off. Closing it releases the file at once, so that on Windows
// another program may replace it between two opens.
class AppendFile final {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the path for appending, creating a missing file; never truncates.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Whether open() made the file: its folder must then be synced for the name to last.
    bool created() const { return m_created; }
    // A regular file has a size and can be cut back; a device or a pipe has neither.
    bool isRegular() const { return m_regular; }
    // The size when it was opened; 0 for anything but a regular file.
    qint64 sizeAtOpen() const { return m_sizeAtOpen; }
    // The last byte of a non-empty regular file, when it could be read.
    std::optional<char> lastByte() const;

    // Writes all of the bytes at the end of the file; the number written, which is
    // fewer than asked (even 0) when the system refused the rest.
    qint64 write(const QByteArray& bytes);
    // Flushes the file's data to the disk.
    bool sync();
    // Cuts the file back to the given size and syncs it.
    bool truncate(qint64 size);
    // Syncs the folder that holds the path, so that a file just created keeps its
    // name; at best, as the file's own lines are already on the disk.
    static void syncFolder(const QString& path);

    // The system's words for the last failure.
    QString errorString() const { return m_error; }

private:
    bool fail();

    int m_fd = -1;
    bool m_created = false;
    bool m_regular = false;
    bool m_readable = false;
    qint64 m_sizeAtOpen = 0;
    QString m_error;
};
