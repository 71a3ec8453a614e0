#include "constants.h"
#include "mainwindow.h"
#include "updatingprocedures.h"

#include <QApplication>

namespace {
const QString launcherVersion = QStringLiteral("0.6.4");
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(organisationName);
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(QStringLiteral("Launcher"));
    // Set before the window exists: its constructor shows the version.
    QCoreApplication::setApplicationVersion(launcherVersion);

    MainWindow window;
    // A hand-over to the updater during the first-start dialog's own event
    // loop only ended that loop; the updater is about to replace this
    // executable, so the launcher must not carry on into its main loop.
    if (UpdatingProcedures::handedOver())
        return 0;

    window.show();
    return app.exec();
}
