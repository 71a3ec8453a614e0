#ifndef LAUNCHERLOCK_H
#define LAUNCHERLOCK_H

#include <QLockFile>
#include <QString>

// One launcher per application folder runs. The update works with fixed
// names in that folder (every download's "-new" file, "Kyv-Launcher.tmp", the
// patch lists, the staged files), which two launchers at once would write
// over each other. The lock is the file "Kyv-Launcher.lock" in the folder,
// held for as long as the launcher runs; one left by a launcher that ended
// without removing it (a crash, a kill, a power loss) is taken over.
class LauncherLock
{
public:
    // Takes the lock of folder at once, or finds out why not; the object
    // made by main() is the one that the hand-over releases.
    explicit LauncherLock(const QString &folder);
    ~LauncherLock();

    LauncherLock(const LauncherLock &) = delete;
    LauncherLock &operator=(const LauncherLock &) = delete;

    // False when another launcher runs from the folder: this one must end at
    // once, before it has touched anything. True when this one holds the
    // lock, and also when no lock can be had in the folder at all (it takes
    // no new file): the launcher then runs and updates without one, since a
    // launcher that never starts the game is worse than the rare double start
    // in such a folder, where the update's own files cannot be made either.
    bool mayRun() const { return m_mayRun; }

    // Frees the lock for the launcher that the updater is about to start,
    // which may look for it while this process is still ending.
    static void releaseForHandOver();
    // Takes the lock again after a hand-over that did not start: false when
    // another launcher took it in between, which then runs the update.
    static bool takeBack();

private:
    bool holderIsRunning() const;

    QString m_path;
    QLockFile m_file;
    bool m_held = false;
    bool m_mayRun = true;
};

#endif
