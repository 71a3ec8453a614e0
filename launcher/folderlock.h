#ifndef FOLDERLOCK_H
#define FOLDERLOCK_H

#include <QString>
#include <QtGlobal>

// A lock of the application folder that the system itself keeps: a lock of
// the system on a file (flock on POSIX, LockFileEx on Windows). It is held
// while its process holds it, and by nobody once that process has ended,
// however it ended (a crash, a kill, a power loss): it never goes stale and
// never has to be removed, and no process id or file time is looked at.
//
// The launcher's lock is "Kyv-Launcher.lock" in the folder. The updater's lock
// is the folder itself on POSIX and another byte of "Kyv-Launcher.lock" on
// Windows. Used by the launcher and by the updater alike, so Qt Core only.
class FolderLock
{
public:
    enum Kind { LauncherLock, UpdaterLock };
    enum Outcome { Taken, HeldElsewhere, Unavailable };

    FolderLock(const QString &folder, Kind kind);
    ~FolderLock();

    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Takes the lock. Another process that only looks whether the lock is
    // held has it for an instant: a lock held for less than half a second is
    // waited for. Unavailable when the system gives no lock here at all (no
    // lock file can be opened or made).
    Outcome take();
    void release();
    bool isHeld() const { return m_held; }

    // Whether another process holds the lock now. A lock that cannot be had
    // at all is held by nobody.
    bool isHeldElsewhere();

    // What the launcher holding its lock wrote into the lock file: its
    // process id (0 when there is none), and whether the community's server
    // has answered its request for the launcher since. Read only from a
    // regular file, without waiting on anything.
    struct Record
    {
        qint64 processId = 0;
        bool serverAnswered = false;
    };
    Record record() const;

    // Adds to this process's record that the server has answered its request
    // for the launcher: the updater's sign that a new launcher has come up.
    // Nothing when the lock is not held here or the file cannot be written.
    void recordServerAnswer();

    // The file that is locked, for messages.
    QString filePath() const { return m_path; }

private:
    bool open();
    void close();
    Outcome tryOnce();
    void unlock();
    bool namesOpenFile() const;
    void recordThisProcess();
    bool writeRecordAt(qint64 offset, const QByteArray &bytes);
    QByteArray readRecord() const;

    QString m_path;
    Kind m_kind;
#if defined(Q_OS_WIN)
    Qt::HANDLE m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    bool m_writable = false;
    bool m_held = false;
    qint64 m_recordSize = -1; // the bytes of this process's record, once written
    bool m_answerRecorded = false;
};

#endif
