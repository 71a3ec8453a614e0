#include "launcherlock.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {

const QString lockFileName = QStringLiteral("Kyv-Launcher.lock");

LauncherLock *processLock = nullptr;

void reportAnotherLauncher(const QString &lockPath)
{
    qWarning() << "Another launcher is running from this folder, this one ends:"
               << QDir::toNativeSeparators(QFileInfo(lockPath).absolutePath());
}

bool processRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

} // namespace

LauncherLock::LauncherLock(const QString &folder)
    : m_path(QDir(folder).filePath(lockFileName)), m_file(m_path)
{
    // The default stale time only applies to a lock file that names no
    // process of this machine: a launcher runs for hours and its lock stays
    // valid as long as its process lives.
    if (m_file.tryLock(0)) {
        m_held = true;
        processLock = this;
        return;
    }
    if (m_file.error() == QLockFile::LockFailedError && holderIsRunning()) {
        reportAnotherLauncher(m_path);
        m_mayRun = false;
        return;
    }
    // Cannot be created, or left by a launcher that has ended and cannot be
    // removed: the folder takes no change.
    qWarning() << "Cannot lock the application folder, the update runs without the lock:"
               << QDir::toNativeSeparators(m_path);
}

LauncherLock::~LauncherLock()
{
    if (processLock == this)
        processLock = nullptr;
}

void LauncherLock::releaseForHandOver()
{
    if (processLock && processLock->m_held) {
        processLock->m_file.unlock();
        processLock->m_held = false;
    }
}

bool LauncherLock::takeBack()
{
    if (!processLock || processLock->m_held)
        return true;
    processLock->m_held = processLock->m_file.tryLock(0);
    if (!processLock->m_held)
        reportAnotherLauncher(processLock->m_path);
    return processLock->m_held;
}

bool LauncherLock::holderIsRunning() const
{
    qint64 pid = 0;
    QString hostName;
    QString application;
    if (!m_file.getLockInfo(&pid, &hostName, &application)) {
        // Still being written by its launcher; or older than the stale
        // time, left empty by a crash, and not removable.
        const QDateTime written = QFileInfo(m_path).lastModified();
        return !written.isValid() || qAbs(written.msecsTo(QDateTime::currentDateTime())) < m_file.staleLockTime();
    }
    // A launcher on another machine sharing the folder: it cannot be asked.
    if (!hostName.isEmpty() && hostName != QSysInfo::machineHostName())
        return true;
    return processRunning(pid);
}
