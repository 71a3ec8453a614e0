#ifndef DOWNLOADJOB_H
#define DOWNLOADJOB_H

#include <QDateTime>
#include <QString>
#include <QUrl>

// One download waiting in a queue. An empty path stands for the application
// folder and an empty file name for the URL's own; the download functions
// apply those defaults, the job keeps what it was given. A null timestamp
// means that the request carries no If-Modified-Since.
class DownloadJob
{
public:
    DownloadJob(QUrl url, QDateTime timestamp, QString path, QString fileName);

    QUrl url() const;
    QDateTime timestamp() const;
    QString path() const;
    QString fileName() const;

private:
    QUrl m_url;
    QDateTime m_timestamp;
    QString m_path;
    QString m_fileName;
};

#endif
