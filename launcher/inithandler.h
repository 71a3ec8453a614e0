#ifndef INITHANDLER_H
#define INITHANDLER_H

#include "downloadjob.h"

#include <QList>
#include <QObject>

class MainWindow;
class SignalBoolHelperClass;

// The start-up check for the three TLS library files beside the executable.
// Missing ones are logged and queued; the start-up fetches none of them.
class InitHandler : public QObject
{
    Q_OBJECT

    // The tests look at the queued jobs.
    friend class InitHandlerTest;

public:
    explicit InitHandler(MainWindow *ui);
    ~InitHandler() override;

    void startInit();
    bool checkLibs();
    void downloadNextLib();

signals:
    void clientInitComplete();

public slots:
    void getLibs();

private:
    QList<DownloadJob> libQueue;
    SignalBoolHelperClass *libDownloadDone;
    MainWindow *ui;
};

#endif
