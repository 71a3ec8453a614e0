#include "updatingprocedures.h"
#include "signalboolhelperclass.h"
UpdatingProcedures::UpdatingProcedures(MainWindow *ui)
    : QObject(nullptr), launcherDownloadDone(new SignalBoolHelperClass),
      updaterDownloadDone(new SignalBoolHelperClass), launcherReplaceDone(new SignalBoolHelperClass),
      patchIniDone(new SignalBoolHelperClass), patchTestIniDone(new SignalBoolHelperClass),
      fileDownloadDone(new SignalBoolHelperClass), ui(ui) {}
UpdatingProcedures::~UpdatingProcedures() {}
void UpdatingProcedures::startLauncherUpdate() {}
void UpdatingProcedures::updateClient() {}
void UpdatingProcedures::readPatchIni(QString, QString, QList<DownloadJob> *, QString) {}
bool UpdatingProcedures::handedOver() { return false; }
void UpdatingProcedures::replaceLauncher() {}
void UpdatingProcedures::updatePatchIni() {}
void UpdatingProcedures::downloadNextFile() {}
void UpdatingProcedures::copyPatchedFilesIntoClient() {}
