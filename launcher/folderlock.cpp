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
// that QLockFile writes: process id, application, host. The updater reads the
// process id to see its launcher come up.
QByteArray processRecord()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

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

qint64 FolderLock::recordedProcessId() const
{
    if (m_kind != LauncherLock)
        return 0;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine(32).trimmed().toLongLong();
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
    if (m_kind != LauncherLock || !m_writable)
        return;
    const QByteArray record = processRecord();
    LARGE_INTEGER start = {};
    DWORD written = 0;
    if (::SetFilePointerEx(m_handle, start, nullptr, FILE_BEGIN)
        && ::WriteFile(m_handle, record.constData(), DWORD(record.size()), &written, nullptr))
        ::SetEndOfFile(m_handle);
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
    // A link under the lock's name (left dangling, or pointing elsewhere)
    // is no lock file of this folder: it is replaced by one.
    for (int attempt = 0; attempt < 2 && m_fd < 0; ++attempt) {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        m_writable = m_fd >= 0;
        if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) // flock needs no write access
            m_fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0 && errno == ELOOP && ::unlink(path.constData()) != 0)
            break;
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
    if (m_kind != LauncherLock || !m_writable)
        return;
    const QByteArray record = processRecord();
    if (::ftruncate(m_fd, 0) != 0)
        return;
    const ssize_t written = ::pwrite(m_fd, record.constData(), size_t(record.size()), 0);
    Q_UNUSED(written) // without the record the updater still sees the lock held
}

#endif
