#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QPointer>
#include <QString>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

class InitHandler;
class NoticeLayout;
class SignalBoolHelperClass;
class UpdatingProcedures;

// The launcher's window and the conductor of its start-up: the constructor
// runs the library check, starts the notice download and, at the first
// start, the client entry dialog.
class MainWindow : public QMainWindow
{
    Q_OBJECT

    // Downloads report to the download label and bar.
    friend class FileDownloader;
    // The window's tests drive the update flags as the update procedure does.
    friend class MainWindowTest;

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

signals:
    void update();

public slots:
    void updateProgressBar(qlonglong bytesSent, qlonglong bytesTotal);
    void syncUI();

private slots:
    bool initDownloadFinished();
    void on_pushButton_StartWoW_clicked();
    void on_pushButton_AddClient_clicked();
    void on_pushButton_RemoveClient_clicked();
    void realmSelectorActivated(int index);
    void initiateLUpdate();
    void setDownloadLabelAndProgressBar(QString fileName);
    void hideDownloadLabelAndProgressBar();
    void on_pushButton_EditClient_clicked();
    void showInfoText();
    void on_pushButton_Open_Client_clicked();
    void on_pushButton_Open_SettingsFolder_clicked();
    void on_pushButton_Start_patchless_WoW_clicked();

private:
    // The notice is shown once its layout process has laid it out within
    // the budget.
    void layOutNotice(const QString &notice);
    void noticeLaidOut();

    SignalBoolHelperClass *infoDownloaded;
    SignalBoolHelperClass *launcherUpdating;
    SignalBoolHelperClass *clientUpdating;
    Ui::MainWindow *ui;

    // The helpers this window created, released by the destructor if they
    // are still alive then: the start-up check stays while a library file is
    // missing, an update procedure after it handed the launcher over.
    QPointer<InitHandler> initHandler;
    QPointer<UpdatingProcedures> updatingProcedures;
    QPointer<NoticeLayout> noticeLayout;
};

// Writes "realmlist.wtf" of the selected client entry.
void writeRealmlistFile();

#endif
