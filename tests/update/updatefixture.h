#ifndef UPDATEFIXTURE_H
#define UPDATEFIXTURE_H

// Fixtures of the update chain's tests: settings, patch lists, staged files,
// client folders and snapshots of whole folder trees.

#include "testsupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QTest>

namespace UpdateFixture {

// The programs' fixed names in the application folder, and the file in which
// a recorder script standing in for the updater notes its arguments.
inline const QString updaterName = QStringLiteral("Kyv-Launcher-Updater.exe");
inline const QString launcherName = QStringLiteral("Kyv-Launcher.exe");
inline const QString downloadedLauncherName = QStringLiteral("Kyv-Launcher.tmp");
inline const QString updaterRecord = TestSupport::argumentRecordName;

// The application folder and the folders the launcher keeps in it.
QString appDir();
QString settingsDir();
QString stagingDir();
QString appPath(const QString &relative);

// Writes content to path (making its folder), optionally with a given
// modification time; fails the test on error.
void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = {});
using TestSupport::readFile;
void setModified(const QString &path, const QDateTime &modified);

QString md5Hex(const QByteArray &content);

// Top-level keys of an INI file, written by Qt's own INI writer (so that
// separators and special characters are escaped the way the reader expects).
void writeIni(const QString &path, const QVariantMap &keys);

struct ClientEntry
{
    QString folder;
    bool testRealm = false;
};
// A fresh "realms.ini" holding these entries, ids in list order.
void writeRealms(const QList<ClientEntry> &clients, bool devMode = false);

// Every file, folder and link below root, keyed by the path relative to root:
// a file maps to its content, a folder (key ending in "/") to nothing, a link
// to "-> " and its target. Paths below any of the excluded folders (absolute)
// are left out.
using Tree = QMap<QString, QByteArray>;
Tree readTree(const QString &root, const QStringList &excluded = {});
// The keys in which two trees differ, for a readable failure message.
QStringList treeDifferences(const Tree &before, const Tree &after);

// A patch list whose first half, a cut-off copy of it, ends with head: head,
// then tail, then a comment line that pads it to twice head's length.
QByteArray listWithFirstHalf(const QByteArray &head, const QByteArray &tail);

// Now, that many days back, in whole seconds (If-Modified-Since carries no
// fractions).
QDateTime daysAgo(int days);

// If-Modified-Since as the client sends it for a timestamp.
using TestSupport::httpDate;

// A program that appends its argument count and arguments, one line per
// run, to "<its folder>/<updaterRecord>".
using TestSupport::argumentRecorder;

} // namespace UpdateFixture

// Fails the test with the list of paths in which the trees differ.
#define QVERIFY_TREE(actual, expected)                                                                       \
    do {                                                                                                     \
        const QStringList treeChanges_ = UpdateFixture::treeDifferences(expected, actual);                  \
        QVERIFY2(treeChanges_.isEmpty(), qPrintable(treeChanges_.join(QLatin1String(", "))));               \
    } while (false)

#endif
