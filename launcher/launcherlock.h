#ifndef LAUNCHERLOCK_H
#define LAUNCHERLOCK_H

#include "folderlock.h"

#include <QString>
#include <QtGlobal>

// One launcher per application folder runs. The update works with fixed
// names in that folder (every download's "-new" file, "Kyv-Launcher.tmp", the
// patch lists, the staged files), which two launchers at once would write
// over each other. The lock is the system's lock on "Kyv-Launcher.lock" (see
// FolderLock), held for as long as the launcher runs; a launcher that has
// ended holds none, whatever it left in the file.
class LauncherLock
{
public:
    // Takes the lock of folder, or finds out why not; the object made by
    // main() is the one that the hand-over releases.
    explicit LauncherLock(const QString &folder);
    ~LauncherLock();

    LauncherLock(const LauncherLock &) = delete;
    LauncherLock &operator=(const LauncherLock &) = delete;

    // False when another launcher runs from the folder: this one must end at
    // once, before it has touched anything. True when this one holds the
    // lock, and also when the system gives no lock in the folder at all (no
    // lock file there and none can be made): the launcher then runs and
    // updates without one, since a launcher that never starts the game is
    // worse than the rare double start in such a folder, where the update's
    // own files cannot be made either.
    bool mayRun() const { return m_mayRun; }

    // Whether the folder's updater is at work: then the files of a hand-over
    // are its own.
    static bool updaterRunning();

    // Whether a process runs the folder's updater, at work or not (waiting
    // at its prompt, or a program from the server that never ends): no
    // further one is started beside it.
    static bool updaterProcessRunning();

    // Notes in the lock file that the community's server has answered this
    // launcher's request for the launcher, the request through which the
    // next launcher comes in: an updater that started this launcher then
    // keeps it. Nothing without the lock.
    static void recordServerAnswer();

    // Frees the lock for the launcher that the updater is about to start,
    // once the updater of that process id holds its own lock (so that no
    // launcher started in between takes the files of the hand-over for
    // leftovers), or has ended, or has not got that far within 5 s.
    static void handOverTo(qint64 updaterPid);

private:
    FolderLock m_lock;
    bool m_mayRun = true;
};

#endif
