#ifndef FILEDOWNLOADER_H
#define FILEDOWNLOADER_H

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

class MainWindow;
class QNetworkReply;
class SignalBoolHelperClass;

// PLACEHOLDER: the class FileDownloader is declared here by its owner.

// Starts one download over TLS 1.2 with If-Modified-Since. The done flag is
// set when the download has ended in any way. A null window is allowed.
void downloadFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                  QDateTime timestamp, QString path, QString fileName);

// Starts one download of a TLS library file: no If-Modified-Since, Qt's own
// TLS configuration.
void downloadLibFile(MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url, QString path,
                     QString fileName);

// 2000-01-01 10:15:00 local time: sent when there is no local copy to compare.
QDateTime fixedTimestamp();

// The If-Modified-Since for a local copy: its modification time in UTC when
// the file exists in the folder, else the fixed timestamp.
QDateTime requestTimestamp(const QString &folder, const QString &fileName);

#endif
