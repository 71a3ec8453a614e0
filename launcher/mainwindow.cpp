#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "signalboolhelperclass.h"
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), infoDownloaded(new SignalBoolHelperClass),
      launcherUpdating(new SignalBoolHelperClass), clientUpdating(new SignalBoolHelperClass),
      ui(new Ui::MainWindow)
{
    ui->setupUi(this);
}
MainWindow::~MainWindow() { delete ui; delete infoDownloaded; delete launcherUpdating; delete clientUpdating; }
void MainWindow::updateProgressBar(qlonglong, qlonglong) {}
void MainWindow::syncUI() {}
bool MainWindow::initDownloadFinished() { return true; }
void MainWindow::on_pushButton_StartWoW_clicked() {}
void MainWindow::on_pushButton_AddClient_clicked() {}
void MainWindow::on_pushButton_RemoveClient_clicked() {}
void MainWindow::realmSelectorActivated(int) {}
void MainWindow::initiateLUpdate() {}
void MainWindow::setDownloadLabelAndProgressBar(QString) {}
void MainWindow::hideDownloadLabelAndProgressBar() {}
void MainWindow::on_pushButton_EditClient_clicked() {}
void MainWindow::showInfoText() {}
void MainWindow::on_pushButton_Open_Client_clicked() {}
void MainWindow::on_pushButton_Open_SettingsFolder_clicked() {}
void MainWindow::on_pushButton_Start_patchless_WoW_clicked() {}
void writeRealmlistFile() {}
