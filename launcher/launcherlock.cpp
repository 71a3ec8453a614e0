#include "launcherlock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {

constexpr int handOverWaitMs = 5000;
constexpr unsigned long handOverPollMs = 10;

LauncherLock *processLock = nullptr;

#if defined(Q_OS_WIN)
class ProcessWatch
{
public:
    explicit ProcessWatch(qint64 pid) : m_process(::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid))) {}
    ~ProcessWatch()
    {
        if (m_process)
            ::CloseHandle(m_process);
    }
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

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
        if (m_pid <= 0 || (::kill(pid_t(m_pid), 0) != 0 && errno == ESRCH))
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray fields = stat.readAll();
        const qsizetype state = fields.lastIndexOf(')') + 2; // the field after the command name
        return state >= 2 && state < fields.size() && fields.at(state) == 'Z';
    }

private:
    qint64 m_pid;
};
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
    return FolderLock(QCoreApplication::applicationDirPath(), FolderLock::UpdaterLock).isHeldElsewhere();
}

void LauncherLock::handOverTo(qint64 updaterPid)
{
    const ProcessWatch updater(updaterPid);
    const QDeadlineTimer deadline(handOverWaitMs);
    while (!updaterRunning() && !updater.hasEnded() && !deadline.hasExpired())
        QThread::msleep(handOverPollMs);
    if (processLock)
        processLock->m_lock.release();
}
