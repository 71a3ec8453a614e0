#include "filedownloader.h"
#include "signalboolhelperclass.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

void downloadFile(bool, MainWindow *, SignalBoolHelperClass *doneFlag, QUrl, QDateTime, QString, QString)
{
    doneFlag->setTrue();
}

void downloadLibFile(MainWindow *, SignalBoolHelperClass *doneFlag, QUrl, QString, QString)
{
    doneFlag->setTrue();
}

QDateTime fixedTimestamp()
{
    return QDateTime(QDate(2000, 1, 1), QTime(10, 15, 0, 0), Qt::LocalTime);
}

QDateTime requestTimestamp(const QString &folder, const QString &fileName)
{
    const QFileInfo info(QDir(folder), fileName);
    if (!info.exists())
        return fixedTimestamp();
    return info.fileTime(QFileDevice::FileModificationTime).toTimeSpec(Qt::UTC);
}
