/*
 * Test helpers for the update chain: they locate the application, settings and staging folders,
 * write files and INI files and stop the test via qFatal when a write fails, build padded patch
 * lists, and give times in whole seconds. readTree snapshots a folder into a sorted map that
 * treeDifferences compares key by key.
 */
#include "updatefixture.h"

#include "realmsettings.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

namespace UpdateFixture {

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString settingsDir()
{
    return RealmSettings::settingsFolderPath();
}

QString stagingDir()
{
    return RealmSettings::clientDataStoragePath();
}

QString appPath(const QString &relative)
{
    return appDir() + QLatin1Char('/') + relative;
}

void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    if (!TestSupport::writeFile(path, content))
        qFatal("cannot write %s", qPrintable(path));
    if (modified.isValid())
        setModified(path, modified);
}

void setModified(const QString &path, const QDateTime &modified)
{
    if (!TestSupport::setModificationTime(path, modified))
        qFatal("cannot set the time of %s", qPrintable(path));
}

QByteArray listWithFirstHalf(const QByteArray &head, const QByteArray &tail)
{
    // The padding makes the result exactly twice head's size; e.g. head of 10 bytes and tail of 3
    // give 13, then ';', then 10-3-2=5 dashes, then '\n', 20 bytes in all.
    return head + tail + ';' + QByteArray(head.size() - tail.size() - 2, '-') + '\n';
}

QString md5Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

void writeIni(const QString &path, const QVariantMap &keys)
{
    // QSettings merges into an existing file, so keys of an earlier test would survive without
    // this removal.
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        ini.setValue(it.key(), it.value());
    // sync writes the file now, so status reflects any write error before the QSettings object
    // goes away.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        qFatal("cannot write %s", qPrintable(path));
}

void writeRealms(const QList<ClientEntry> &clients, bool devMode)
{
    const QString path = settingsDir() + QLatin1String("/realms.ini");
    // Starting without the file makes the client entries get ids in list order from an empty list.
    QFile::remove(path);
    QDir().mkpath(settingsDir());
    for (const ClientEntry &client : clients)
        RealmSettings::addClient(QStringLiteral("Realm"), QStringLiteral("logon.test"), client.folder,
                                 client.testRealm);
    // Opened after the clients are added so this key lands in the same file; QSettings writes it
    // when it goes out of scope.
    QSettings realms(path, QSettings::IniFormat);
    realms.setValue(QStringLiteral("selected_realm/dev"), devMode);
}

Tree readTree(const QString &root, const QStringList &excluded)
{
    Tree tree;
    const QString base = QDir(root).absolutePath();
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Iterator paths are absolute, so excluded folders must be too; the '/' check keeps
        // "/a/bc" from matching folder "/a/b".
        const bool skipped = std::any_of(excluded.cbegin(), excluded.cend(), [&path](const QString &folder) {
            const QString clean = QDir::cleanPath(folder);
            return path == clean || path.startsWith(clean + QLatin1Char('/'));
        });
        if (skipped)
            continue;
        const QFileInfo info = it.fileInfo();
        // Strips base and its slash: base "/t/r", path "/t/r/x/y" gives "x/y".
        const QString key = path.mid(base.size() + 1);
        // Checked before isDir, which follows links, so a link to a folder records its target
        // instead.
        if (info.isSymLink())
            tree.insert(key, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            tree.insert(key + QLatin1Char('/'), QByteArray());
        else
            tree.insert(key, readFile(path));
    }
    return tree;
}

QStringList treeDifferences(const Tree &before, const Tree &after)
{
    QStringList differences;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            differences << QStringLiteral("gone: ") + it.key();
        else if (after.value(it.key()) != it.value())
            differences << QStringLiteral("changed: ") + it.key();
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            differences << QStringLiteral("new: ") + it.key();
    }
    return differences;
}

QDateTime daysAgo(int days)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops the milliseconds, e.g. 12:00:05.123 becomes 12:00:05.000, days earlier.
    return now.addDays(-days).addMSecs(-now.time().msec());
}

} // namespace UpdateFixture
