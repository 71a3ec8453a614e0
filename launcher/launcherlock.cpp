/*
 * Keeps one launcher per application folder by means of a FolderLock taken in the constructor; the
 * static helpers reach that lock through the file-local processLock pointer. The folder's updater
 * is detected in two ways: by its own lock in the folder, or by any process whose program is the
 * updater's executable, found through a process snapshot on Windows and through /proc elsewhere.
 * handOverTo() polls until the given updater holds its lock, has ended or 5 s have passed, then
 * releases this launcher's lock.
 */
#include "launcherlock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#include <tlhelp32.h>

#include <string>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A poll every 10 ms over 5000 ms gives about 500 checks at most before the hand-over goes ahead
// anyway.
constexpr int handOverWaitMs = 5000;
constexpr unsigned long handOverPollMs = 10;

// Set only by a constructor that took the lock, and cleared only by that same object's destructor.
LauncherLock *processLock = nullptr;

#if defined(Q_OS_WIN)
class ProcessWatch
{
public:
    // If the process is gone or cannot be opened, the handle is null and hasEnded() reports it as
    // ended.
    explicit ProcessWatch(qint64 pid) : m_process(::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid))) {}
    ~ProcessWatch()
    {
        if (m_process)
            ::CloseHandle(m_process);
    }
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    // A zero timeout makes this a poll: the handle is signalled once the process has exited.
    bool hasEnded() const { return !m_process || ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0; }

private:
    HANDLE m_process;
};
#else
// The updater was started detached: it is no child of this process, and once
// it has ended it is a zombie of another parent for a moment, or gone.
class ProcessWatch
{
public:
    explicit ProcessWatch(qint64 pid) : m_pid(pid) {}

    bool hasEnded() const
    {
        // Signal 0 only tests whether the process exists; ESRCH means it is gone, while other
        // errors such as EPERM go on to /proc. A pid of zero or below counts as ended, because
        // kill() would address a process group for such a pid.
        if (m_pid <= 0 || (::kill(pid_t(m_pid), 0) != 0 && errno == ESRCH))
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        // An unreadable stat file counts as still running, so the caller's deadline decides.
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray fields = stat.readAll();
        // The command name sits in parentheses and may itself contain ')' or blanks, so the last
        // ')' is used. In "1234 (upd) Z 1" the ')' is at index 9 and the state is at 11, which is
        // 'Z'. With no ')', the index is 1 and the check below fails.
        const qsizetype state = fields.lastIndexOf(')') + 2; // the field after the command name
        return state >= 2 && state < fields.size() && fields.at(state) == 'Z';
    }

private:
    qint64 m_pid;
};
#endif

const QString updaterFileName = QStringLiteral("Kyv-Launcher-Updater.exe");

#if defined(Q_OS_WIN)
// Whether a process of this user runs the program of that path.
bool runsProgram(const QString &path)
{
    // The cheap comparison of the name is made first; only processes with a matching name are
    // opened to compare their full image path.
    const QString wanted = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString wantedName = QFileInfo(path).fileName();
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(wantedName, Qt::CaseInsensitive) != 0)
            continue;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        // Processes that cannot be opened for a query are skipped rather than counted.
        if (!process)
            continue;
        // The buffer holds the longest path Windows allows. On return, size is changed to the
        // count of characters written, which the conversion uses.
        std::wstring image(32768, L'\0');
        DWORD size = DWORD(image.size());
        found = ::QueryFullProcessImageNameW(process, 0, image.data(), &size)
            && QString::fromWCharArray(image.data(), int(size)).compare(wanted, Qt::CaseInsensitive) == 0;
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}
#else
// Whether a process runs the program of that path, also one whose file has
// since been replaced (the kernel then names it " (deleted)"). Processes of
// other users, whose programs cannot be read, are not seen.
bool runsProgram(const QString &path)
{
    // Encoded to bytes so that it can be compared directly with the byte target that readlink()
    // returns.
    const QByteArray wanted = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const QByteArray replaced = wanted + " (deleted)";
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isProcess = false;
        // Only the numeric entries of /proc are processes.
        entry.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        char target[4096];
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        // readlink() does not add a terminating null, so the target is built from the returned
        // length.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length <= 0)
            continue; // gone, a zombie, a kernel thread, or another user's
        const QByteArray program(target, length);
        if (program == wanted || program == replaced)
            return true;
    }
    return false;
}
#endif

} // namespace

LauncherLock::LauncherLock(const QString &folder) : m_lock(folder, FolderLock::LauncherLock)
{
    switch (m_lock.take()) {
    case FolderLock::Taken:
        processLock = this;
        break;
    case FolderLock::HeldElsewhere:
        qWarning() << "Another launcher is running from this folder, this one ends:"
                   << QDir::toNativeSeparators(QFileInfo(m_lock.filePath()).absolutePath());
        // Only a lock held elsewhere stops the launcher; Unavailable leaves m_mayRun true, so the
        // launcher runs without a lock.
        m_mayRun = false;
        break;
    case FolderLock::Unavailable:
        qWarning() << "Cannot lock the application folder, the update runs without the lock:"
                   << QDir::toNativeSeparators(m_lock.filePath());
        break;
    }
}

LauncherLock::~LauncherLock()
{
    if (processLock == this)
        processLock = nullptr;
}

bool LauncherLock::updaterRunning()
{
    // A temporary FolderLock of the updater's kind, made in the application folder, is asked
    // whether another process holds it.
    return FolderLock(QCoreApplication::applicationDirPath(), FolderLock::UpdaterLock).isHeldElsewhere();
}

bool LauncherLock::updaterProcessRunning()
{
    return runsProgram(QDir(QCoreApplication::applicationDirPath()).filePath(updaterFileName));
}

void LauncherLock::recordServerAnswer()
{
    if (processLock)
        processLock->m_lock.recordServerAnswer();
}

void LauncherLock::handOverTo(qint64 updaterPid)
{
    // The loop tests the updater's lock first; whichever of the three conditions ends the loop,
    // the lock is released afterwards. The calling thread is blocked for up to 5 s.
    const ProcessWatch updater(updaterPid);
    const QDeadlineTimer deadline(handOverWaitMs);
    while (!updaterRunning() && !updater.hasEnded() && !deadline.hasExpired())
        QThread::msleep(handOverPollMs);
    if (processLock)
        processLock->m_lock.release();
}
