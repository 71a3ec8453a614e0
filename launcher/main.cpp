#include "constants.h"
#include "launcherlock.h"
#include "mainwindow.h"
#include "noticelayout.h"
#include "updatingprocedures.h"

#include <QApplication>
#include <QDebug>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

namespace {
const QString launcherVersion = QStringLiteral("0.6.4");
}

int main(int argc, char *argv[])
{
    // The notice's layout runs in a process of this program: it takes no
    // lock and opens no window.
    if (NoticeLayout::isLayoutRun(argc, argv))
        return NoticeLayout::runLayout(argc, argv);
#if defined(Q_OS_WIN)
    // The updater starts the launcher with loader errors failing at once
    // rather than in a message box that nobody may answer; the launcher, and
    // the game it starts, have the system's normal error mode.
    ::SetErrorMode(0);
#endif
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(organisationName);
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(QStringLiteral("Launcher"));
    // Set before the window exists: its constructor shows the version.
    QCoreApplication::setApplicationVersion(launcherVersion);

    // Linux names the file of a launcher that the updater replaced while it
    // was starting as deleted, and Qt then finds no folder: every path of
    // the launcher would lie below the root of the file system.
    if (QCoreApplication::applicationDirPath().isEmpty()) {
        qWarning() << "Cannot find the launcher's own folder, this one ends:"
                   << QCoreApplication::arguments().value(0);
        return 0;
    }
    // Before the window, whose construction begins the update.
    LauncherLock lock(QCoreApplication::applicationDirPath());
    if (!lock.mayRun())
        return 0;

    MainWindow window;
    // A hand-over to the updater during the first-start dialog's own event
    // loop only ended that loop; the updater is about to replace this
    // executable, so the launcher must not carry on into its main loop.
    if (UpdatingProcedures::handedOver())
        return 0;

    window.show();
    return app.exec();
}
