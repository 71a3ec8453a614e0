#include "folderlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#if defined(Q_OS_WIN)
#include "fileoperations.h"

#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString lockFileName = QStringLiteral("Kyv-Launcher.lock");

// A look by another process holds a lock for a few system calls; a taker
// tries again for half a second before it counts the lock as held.
constexpr int takeAttempts = 25;
constexpr unsigned long takePauseMs = 20;

// What the launcher holding its lock writes into the lock file, in the form
// that QLockFile writes: process id, application, host. Once the server has
// answered its request for the launcher it adds serverAnsweredLine; the
// updater reads both to see the launcher that it started come up.
QByteArray processRecord()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

const QByteArray serverAnsweredLine = QByteArrayLiteral("server answered");

// More than a record ever holds.
constexpr qint64 recordReadLimit = 4096;

#if defined(Q_OS_WIN)
// Windows keeps a byte range locked against reading too: the locks lie far
// beyond the process id written at the start of the file.
constexpr DWORD lockOffsetHigh = 1;

OVERLAPPED lockedByte(FolderLock::Kind kind)
{
    OVERLAPPED where = {};
    where.Offset = kind == FolderLock::LauncherLock ? 0 : 1;
    where.OffsetHigh = lockOffsetHigh;
    return where;
}
#endif

} // namespace

FolderLock::FolderLock(const QString &folder, Kind kind) : m_kind(kind)
{
#if defined(Q_OS_WIN)
    m_path = QDir(folder).filePath(lockFileName);
#else
    m_path = kind == LauncherLock ? QDir(folder).filePath(lockFileName) : QDir(folder).absolutePath();
#endif
}

FolderLock::~FolderLock()
{
    release();
}

FolderLock::Outcome FolderLock::take()
{
    if (m_held)
        return Taken;
    for (int attempt = 1; attempt <= takeAttempts; ++attempt) {
        if (!open())
            return Unavailable;
        const Outcome outcome = tryOnce();
        if (outcome == Unavailable) {
            close();
            return Unavailable;
        }
        if (outcome == Taken) {
            // Locked a file that has since lost its name (removed by an older
            // launcher): the one under the name is what others lock.
            if (!namesOpenFile()) {
                close();
                continue;
            }
            m_held = true;
            recordThisProcess();
            return Taken;
        }
        if (attempt < takeAttempts)
            QThread::msleep(takePauseMs);
    }
    close();
    return HeldElsewhere;
}

void FolderLock::release()
{
    if (m_held)
        unlock();
    m_held = false;
    close();
}

bool FolderLock::isHeldElsewhere()
{
    if (m_held)
        return false;
    if (!open())
        return false;
    const Outcome outcome = tryOnce();
    if (outcome == Taken)
        unlock();
    close();
    return outcome == HeldElsewhere;
}

FolderLock::Record FolderLock::record() const
{
    Record record;
    if (m_kind != LauncherLock)
        return record;
    const QList<QByteArray> lines = readRecord().split('\n');
    record.processId = lines.constFirst().trimmed().toLongLong();
    for (qsizetype line = 1; line < lines.size(); ++line)
        record.serverAnswered = record.serverAnswered || lines.at(line) == serverAnsweredLine;
    return record;
}

void FolderLock::recordServerAnswer()
{
    if (m_kind != LauncherLock || !m_held || m_recordSize < 0 || m_answerRecorded)
        return;
    m_answerRecorded = writeRecordAt(m_recordSize, serverAnsweredLine + '\n');
}

#if defined(Q_OS_WIN)

bool FolderLock::open()
{
    if (m_handle)
        return true;
    const std::wstring path = FileOperations::systemPath(m_path);
    // No FILE_SHARE_DELETE: the file keeps its name while a process has it open.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    m_writable = handle != INVALID_HANDLE_VALUE;
    if (!m_writable) // read-only, or another user's: a read handle locks as well
        handle = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    m_handle = handle;
    return true;
}

void FolderLock::close()
{
    if (m_handle)
        ::CloseHandle(m_handle);
    m_handle = nullptr;
}

FolderLock::Outcome FolderLock::tryOnce()
{
    OVERLAPPED where = lockedByte(m_kind);
    if (::LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return Taken;
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? HeldElsewhere : Unavailable;
}

void FolderLock::unlock()
{
    OVERLAPPED where = lockedByte(m_kind);
    ::UnlockFileEx(m_handle, 0, 1, 0, &where);
}

// Opened without FILE_SHARE_DELETE, the file cannot lose its name.
bool FolderLock::namesOpenFile() const
{
    return true;
}

void FolderLock::recordThisProcess()
{
    m_recordSize = -1;
    m_answerRecorded = false;
    if (m_kind != LauncherLock || !m_writable)
        return;
    const QByteArray record = processRecord();
    if (writeRecordAt(0, record) && ::SetEndOfFile(m_handle))
        m_recordSize = record.size();
}

bool FolderLock::writeRecordAt(qint64 offset, const QByteArray &bytes)
{
    LARGE_INTEGER position = {};
    position.QuadPart = offset;
    DWORD written = 0;
    return ::SetFilePointerEx(m_handle, position, nullptr, FILE_BEGIN)
        && ::WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
        && written == DWORD(bytes.size());
}

QByteArray FolderLock::readRecord() const
{
    const std::wstring path = FileOperations::systemPath(m_path);
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    QByteArray bytes(recordReadLimit, '\0');
    DWORD read = 0;
    const bool isFile = ::GetFileType(handle) == FILE_TYPE_DISK;
    if (!isFile || !::ReadFile(handle, bytes.data(), DWORD(bytes.size()), &read, nullptr))
        read = 0;
    ::CloseHandle(handle);
    bytes.resize(qsizetype(read));
    return bytes;
}

#else

bool FolderLock::open()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    if (m_kind == UpdaterLock) {
        m_fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_fd >= 0;
    }
    // A link under the lock's name (left dangling, or pointing elsewhere),
    // or a fifo, a socket or a device, is no lock file of this folder: it is
    // replaced by one. Opened without waiting, as a fifo would have an open
    // wait for its other end; a folder of that name gives no lock.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2 && m_fd < 0; ++attempt) {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | flags, 0666);
        m_writable = m_fd >= 0;
        if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) // flock needs no write access
            m_fd = ::open(path.constData(), O_RDONLY | flags);
        if (m_fd < 0 && errno == ELOOP && ::unlink(path.constData()) != 0)
            break;
        struct stat opened = {};
        if (m_fd >= 0 && (::fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
            close();
            if (S_ISDIR(opened.st_mode) || ::unlink(path.constData()) != 0)
                break;
        }
    }
    return m_fd >= 0;
}

void FolderLock::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

FolderLock::Outcome FolderLock::tryOnce()
{
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return Taken;
        if (errno == EWOULDBLOCK)
            return HeldElsewhere;
        if (errno != EINTR)
            return Unavailable;
    }
}

void FolderLock::unlock()
{
    ::flock(m_fd, LOCK_UN);
}

bool FolderLock::namesOpenFile() const
{
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(m_fd, &opened) == 0 && ::lstat(QFile::encodeName(m_path).constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void FolderLock::recordThisProcess()
{
    m_recordSize = -1;
    m_answerRecorded = false;
    if (m_kind != LauncherLock || !m_writable)
        return;
    const QByteArray record = processRecord();
    if (::ftruncate(m_fd, 0) == 0 && writeRecordAt(0, record))
        m_recordSize = record.size();
}

bool FolderLock::writeRecordAt(qint64 offset, const QByteArray &bytes)
{
    return ::pwrite(m_fd, bytes.constData(), size_t(bytes.size()), off_t(offset)) == ssize_t(bytes.size());
}

QByteArray FolderLock::readRecord() const
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(recordReadLimit, '\0');
    struct stat opened = {};
    ssize_t read = -1;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        read = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    ::close(fd);
    bytes.resize(read > 0 ? qsizetype(read) : 0);
    return bytes;
}

#endif
