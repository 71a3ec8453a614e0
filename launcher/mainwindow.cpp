#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "addclientdialog.h"
#include "constants.h"
#include "editclientselectdialog.h"
#include "filedownloader.h"
#include "inithandler.h"
#include "noticelayout.h"
#include "realmsettings.h"
#include "removeclientdialog.h"
#include "signalboolhelperclass.h"
#include "updatingprocedures.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

namespace {

const QString noticeFileName = QStringLiteral("launcher.info");
// What the notice view shows at the most, and what its download receives.
constexpr qint64 maxNoticeSize = 1024 * 1024;

QString noticeFilePath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + noticeFileName;
}

// Starts an executable of the selected client. The game inherits the
// launcher's working directory and outlives it; a failed start is not shown.
void startSelectedClientExecutable(const QString &executableName)
{
    const QString program = RealmSettings::clientPath(RealmSettings::selectedRealmId())
        + QDir::separator() + executableName;
    QProcess::startDetached(program, QStringList(), QString());
}

// The folder goes to the desktop shell as a file URL made from the path, so
// that a drive letter, a blank or a '#' in it is not read as part of a URL.
void openFolderInShell(const QString &folderPath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , infoDownloaded(new SignalBoolHelperClass)
    , launcherUpdating(new SignalBoolHelperClass)
    , clientUpdating(new SignalBoolHelperClass)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    syncUI();

    connect(ui->comboBox_RealmSelector, &QComboBox::activated,
            this, &MainWindow::realmSelectorActivated);

    setStyleSheet(QStringLiteral("MainWindow { border-image: url(:/images/ressources/background.jpg)"
                                 " 0 0 0 0 stretch stretch;}"));
    ui->label_Version->setText(QStringLiteral("Version: ")
                               + QCoreApplication::applicationVersion());

    ui->textBrowser_launcherInfo->hide();
    ui->label_Download->hide();
    ui->progressBar_Downloads->hide();

    connect(this, &MainWindow::update, this, &MainWindow::initiateLUpdate);

    // The check reports back before startInit() returns, so the notice
    // download is under way before the first-start dialog can open.
    initHandler = new InitHandler(this);
    connect(initHandler, &InitHandler::clientInitComplete,
            this, &MainWindow::initDownloadFinished);
    initHandler->startInit();

    RealmSettings::ensureSettingsFile();
    syncUI();
}

MainWindow::~MainWindow()
{
    delete updatingProcedures.data();
    delete initHandler.data();
    delete infoDownloaded;
    delete launcherUpdating;
    delete clientUpdating;
    delete ui;
}

void MainWindow::updateProgressBar(qlonglong bytesSent, qlonglong bytesTotal)
{
    // Qt reports a total of -1 while the length is unknown.
    if (bytesTotal <= 0)
        return;
    // A bar that has started shows at least a sliver.
    const qlonglong sent = bytesSent == 0 ? 1 : bytesSent;
    qlonglong scaled = 0;
    if (qMulOverflow(sent, qlonglong(100), &scaled))
        return;
    ui->progressBar_Downloads->setValue(int(scaled / bytesTotal));
}

void MainWindow::syncUI()
{
    QComboBox *selector = ui->comboBox_RealmSelector;
    selector->clear();
    const RealmSettings::Contents settings = RealmSettings::readContents();
    const int count = int(settings.clients.size());
    for (const RealmSettings::ClientEntry &client : settings.clients)
        selector->addItem(client.realmName);
    const int selected = settings.selectedRealmId;
    selector->setCurrentIndex(selected > 0 ? selected - 1 : -1);

    selector->setVisible(count >= 2);
    ui->pushButton_RemoveClient->setVisible(count != 0);
    ui->pushButton_StartWoW->setVisible(count != 0);

    const bool entriesLocked = launcherUpdating->getState();
    ui->pushButton_RemoveClient->setEnabled(!entriesLocked);
    ui->pushButton_AddClient->setEnabled(!entriesLocked);
    ui->pushButton_EditClient->setEnabled(!entriesLocked);
    selector->setEnabled(!entriesLocked);

    ui->pushButton_StartWoW->setEnabled(!clientUpdating->getState());

    // Once hidden it stays hidden for the run, whatever the file says later.
    if (!settings.devMode)
        ui->pushButton_Start_patchless_WoW->hide();
}

bool MainWindow::initDownloadFinished()
{
    connect(launcherUpdating, &SignalBoolHelperClass::changedState, this, &MainWindow::syncUI);
    connect(clientUpdating, &SignalBoolHelperClass::changedState, this, &MainWindow::syncUI);
    connect(this, &MainWindow::update, launcherUpdating, &SignalBoolHelperClass::setTrue);
    connect(this, &MainWindow::update, clientUpdating, &SignalBoolHelperClass::setTrue);
    connect(infoDownloaded, &SignalBoolHelperClass::changedState, this, &MainWindow::showInfoText);

    // Asked for without If-Modified-Since, so it comes at every start,
    // whatever the times of the server's files.
    downloadBoundedFile(true, this, infoDownloaded, QUrl(alertPageUrl), QDateTime(),
                        QCoreApplication::applicationDirPath(), noticeFileName, maxNoticeSize);

    syncUI();
    return true;
}

void MainWindow::on_pushButton_StartWoW_clicked()
{
    startSelectedClientExecutable(QStringLiteral("patched_wow.exe"));
}

void MainWindow::on_pushButton_AddClient_clicked()
{
    runAddClientDialog(organisationName, organisationDomain);
    syncUI();
}

void MainWindow::on_pushButton_RemoveClient_clicked()
{
    RemoveClientDialog dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    RealmSettings::removeClient(dialog.selectedId());
    syncUI();
}

void MainWindow::realmSelectorActivated(int index)
{
    RealmSettings::setSelectedRealmId(index + 1);
    writeRealmlistFile();
}

void MainWindow::initiateLUpdate()
{
    updatingProcedures = new UpdatingProcedures(this);
    connect(updatingProcedures, &UpdatingProcedures::launcherUpdateComplete,
            launcherUpdating, &SignalBoolHelperClass::setFalse);
    connect(updatingProcedures, &UpdatingProcedures::clientUpdateComplete,
            clientUpdating, &SignalBoolHelperClass::setFalse);
    updatingProcedures->startLauncherUpdate();
}

void MainWindow::setDownloadLabelAndProgressBar(QString fileName)
{
    ui->label_Download->setText(QStringLiteral("Current Download: ") + fileName);
    ui->label_Download->show();
    ui->progressBar_Downloads->show();
}

void MainWindow::hideDownloadLabelAndProgressBar()
{
    ui->label_Download->hide();
    ui->progressBar_Downloads->hide();
}

void MainWindow::on_pushButton_EditClient_clicked()
{
    runEditClientDialogs();
    syncUI();
}

void MainWindow::showInfoText()
{
    QFile noticeFile(noticeFilePath());
    QString notice;
    if (noticeFile.size() > maxNoticeSize) {
        // A notice is a few lines of HTML; a file this large is no notice,
        // and reading it whole could exhaust the memory.
        qWarning() << "Notice too large, not shown:" << noticeFile.fileName() << noticeFile.size() << "bytes";
    } else if (noticeFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&noticeFile);
        while (!stream.atEnd())
            notice += stream.readLine();
    }

    syncUI();
    // The update starts with or without a notice, and never waits for it.
    emit update();
    if (!notice.isEmpty())
        layOutNotice(notice);
}

void MainWindow::layOutNotice(const QString &notice)
{
    noticeLayout = new NoticeLayout(notice, ui->textBrowser_launcherInfo->size(), this);
    connect(noticeLayout, &NoticeLayout::finished, this, &MainWindow::noticeLaidOut);
    noticeLayout->start();
}

void MainWindow::noticeLaidOut()
{
    if (noticeLayout->isLaidOut())
        ui->textBrowser_launcherInfo->showNotice(noticeLayout->html());
    else
        qWarning() << "Notice too complex, not shown:" << noticeFilePath() << qPrintable(noticeLayout->failure());
    noticeLayout->deleteLater();
}

void MainWindow::on_pushButton_Open_Client_clicked()
{
    openFolderInShell(RealmSettings::clientPath(RealmSettings::selectedRealmId()));
}

void MainWindow::on_pushButton_Open_SettingsFolder_clicked()
{
    qDebug() << "test" << RealmSettings::settingsFolderPath();
    openFolderInShell(RealmSettings::settingsFolderPath().replace(QLatin1Char('\\'),
                                                                   QLatin1Char('/')));
}

void MainWindow::on_pushButton_Start_patchless_WoW_clicked()
{
    startSelectedClientExecutable(QStringLiteral("wow.exe"));
}

void writeRealmlistFile()
{
    const int id = RealmSettings::selectedRealmId();
    const QString sep = QDir::separator();
    const QString path = RealmSettings::clientPath(id) + sep + QStringLiteral("Data") + sep
        + RealmSettings::language(id) + sep + QStringLiteral("realmlist.wtf");

    // The file holds nothing but this line. Truncating as well keeps a longer
    // old content from surviving when the file could not be removed.
    QFile::remove(path);
    QFile realmlist(path);
    if (!realmlist.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return;
    realmlist.write((QStringLiteral("set realmlist ") + RealmSettings::realmHost(id)).toUtf8());
    realmlist.flush();
    realmlist.close();
}
