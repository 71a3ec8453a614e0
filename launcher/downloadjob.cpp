/*
 * Holds one queued download's URL, timestamp, target folder and file name as given, for the
 * download code to read back through the four getters.
 */
#include "downloadjob.h"

#include <utility>

DownloadJob::DownloadJob(QUrl url, QDateTime timestamp, QString path, QString fileName)
    : m_url(std::move(url))
    , m_timestamp(std::move(timestamp))
    , m_path(std::move(path))
    , m_fileName(std::move(fileName))
{
}

QUrl DownloadJob::url() const
{
    return m_url;
}

QDateTime DownloadJob::timestamp() const
{
    return m_timestamp;
}

QString DownloadJob::path() const
{
    return m_path;
}

QString DownloadJob::fileName() const
{
    return m_fileName;
}
