#include "inithandler.h"
#include "signalboolhelperclass.h"
InitHandler::InitHandler(MainWindow *ui) : QObject(nullptr), libDownloadDone(new SignalBoolHelperClass), ui(ui) {}
InitHandler::~InitHandler() { delete libDownloadDone; }
void InitHandler::startInit() { emit clientInitComplete(); }
bool InitHandler::checkLibs() { return true; }
void InitHandler::downloadNextLib() {}
void InitHandler::getLibs() {}
