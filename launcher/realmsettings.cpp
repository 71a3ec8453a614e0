#include "realmsettings.h"

#include "addclientdialog.h"
#include "constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

#include <limits>

namespace RealmSettings {

namespace {

const QString realmsGroup = QStringLiteral("realms");
const QString selectionGroup = QStringLiteral("selected_realm");
const QString storedLanguage = QStringLiteral("deDE");
const char *const entrySuffixes[] = {"-realmName", "-realmHost", "-clientPath", "-testRealm", "-language"};
// The highest id an entry can have, so that an id + 1 is always an int.
constexpr int highestId = std::numeric_limits<int>::max() - 1;

QString settingsFilePath()
{
    return settingsFolderPath() + QDir::separator() + QStringLiteral("realms.ini");
}

QString entryKey(int id, const char *suffix)
{
    return QString::number(id) + QLatin1String(suffix);
}

QVariant readValue(const QString &group, const QString &key, const QVariant &fallback)
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(group + QLatin1Char('/') + key, fallback);
}

// The id of an entry's key ("<id>-realmName" and the like), or 0.
int entryIdOfKey(const QString &key)
{
    for (const char *suffix : entrySuffixes) {
        if (!key.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            continue;
        const QString number = key.chopped(int(qstrlen(suffix)));
        bool ok = false;
        const int id = number.toInt(&ok);
        // Only the form in which the entry's own keys are written.
        return ok && id > 0 && QString::number(id) == number ? id : 0;
    }
    return 0;
}

// The stored count, bounded by the entries that are there: by the highest id
// that has a key of an entry, where an id beyond the number of keys in the
// group counts as none. A count far beyond the entries, or a lone key far
// beyond them, written by hand or left by a damaged file, names nothing that
// could be listed or patched, and no reader walks more ids than the file has
// keys. Ids below the bound without keys of their own read as the defaults.
// settings must have the group "realms" open.
int boundedCount(const QSettings &settings)
{
    const int stored = settings.value(QStringLiteral("size"), 0).toInt();
    if (stored <= 0)
        return 0;
    const QStringList keys = settings.childKeys();
    int highest = 0;
    for (const QString &key : keys) {
        const int id = entryIdOfKey(key);
        if (id <= keys.size())
            highest = qMax(highest, id);
    }
    return qMin(qMin(stored, highest), highestId);
}

// The entry of id, with a default for every key it lacks. settings must have
// the group "realms" open.
ClientEntry readEntry(const QSettings &settings, int id)
{
    ClientEntry entry;
    entry.realmName = settings.value(entryKey(id, "-realmName"), QString()).toString();
    entry.realmHost = settings.value(entryKey(id, "-realmHost"), defaultRealmHost).toString();
    entry.clientPath = settings.value(entryKey(id, "-clientPath"), QString()).toString();
    entry.testRealm = settings.value(entryKey(id, "-testRealm"), false).toBool();
    entry.language = settings.value(entryKey(id, "-language"), storedLanguage).toString();
    return entry;
}

ClientEntry storedEntry(int id)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(realmsGroup);
    return readEntry(settings, id);
}

} // namespace

Contents readContents()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    Contents contents;
    contents.selectedRealmId = settings.value(selectionGroup + QLatin1String("/realmid"), 0).toInt();
    contents.devMode = settings.value(selectionGroup + QLatin1String("/dev"), false).toBool();
    settings.beginGroup(realmsGroup);
    const int count = boundedCount(settings);
    contents.clients.reserve(count);
    for (int id = 1; id <= count; ++id)
        contents.clients.append(readEntry(settings, id));
    return contents;
}

int clientCount()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(realmsGroup);
    return boundedCount(settings);
}

QString realmName(int id)
{
    return storedEntry(id).realmName;
}

QString realmHost(int id)
{
    return storedEntry(id).realmHost;
}

QString clientPath(int id)
{
    return storedEntry(id).clientPath;
}

bool isTestRealm(int id)
{
    return storedEntry(id).testRealm;
}

QString language(int id)
{
    return storedEntry(id).language;
}

int selectedRealmId()
{
    return readValue(selectionGroup, QStringLiteral("realmid"), 0).toInt();
}

bool isDevMode()
{
    return readValue(selectionGroup, QStringLiteral("dev"), false).toBool();
}

QString settingsFolderPath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("Settings");
}

QString clientDataStoragePath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator()
        + QStringLiteral("ClientDataStorage");
}

void setSelectedRealmId(int id)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(selectionGroup);
    settings.setValue(QStringLiteral("realmid"), id);
    settings.endGroup();
    settings.sync();
}

void writeClient(int id, QString realmName, QString realmHost, QString clientPath,
                 bool testRealm, QString language)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(realmsGroup);
    settings.setValue(entryKey(id, "-realmName"), realmName);
    settings.setValue(entryKey(id, "-realmHost"), realmHost);
    settings.setValue(entryKey(id, "-clientPath"), clientPath);
    settings.setValue(entryKey(id, "-testRealm"), testRealm);
    settings.setValue(entryKey(id, "-language"), language);
    settings.sync();
}

void eraseClientKeys(int id)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(realmsGroup);
    for (const char *suffix : entrySuffixes)
        settings.remove(entryKey(id, suffix));
    settings.sync();
}

void addClient(QString realmName, QString realmHost, QString clientPath, bool testRealm)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(realmsGroup);
    const int count = boundedCount(settings);
    if (count == highestId)
        return; // no id left for another entry
    settings.setValue(QStringLiteral("size"), count + 1);
    settings.endGroup();
    settings.sync();

    writeClient(count + 1, realmName, realmHost, clientPath, testRealm, storedLanguage);
    settings.sync();

    if (count + 1 == 1)
        setSelectedRealmId(1);
}

void removeClient(int id)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(realmsGroup);
    const int count = boundedCount(settings);

    // An id without an entry would otherwise erase the last entry, or shift
    // the entries onto id 0 and below.
    if (id < 1 || id > count)
        return;

    if (id == count) {
        eraseClientKeys(id);
        settings.setValue(QStringLiteral("size"), count - 1);
    } else {
        for (int i = id; i < count; ++i) {
            settings.sync();
            eraseClientKeys(i);
            const int next = i + 1;
            const bool testRealm = settings.value(entryKey(next, "-testRealm"), false).toBool();
            const QString path = settings.value(entryKey(next, "-clientPath"), QString()).toString();
            const QString host = settings.value(entryKey(next, "-realmHost"), QString()).toString();
            const QString name = settings.value(entryKey(next, "-realmName"), QString()).toString();
            writeClient(i, name, host, path, testRealm, storedLanguage);
        }
        settings.sync();
        eraseClientKeys(count);
        settings.setValue(QStringLiteral("size"), count - 1);
    }

    settings.sync();
    const int selected = selectedRealmId();
    if (selected == id) {
        const int remaining = settings.value(QStringLiteral("size"), 0).toInt();
        setSelectedRealmId(remaining > 0 ? 1 : 0);
    } else if (selected > id) {
        setSelectedRealmId(selected - 1);
    }
    settings.endGroup();
}

void ensureSettingsFile()
{
    const QString folder = QCoreApplication::applicationDirPath() + QDir::separator()
        + QStringLiteral("Settings") + QDir::separator();
    QDir dir;
    if (!dir.exists(folder))
        dir.mkdir(folder);
    if (!QFile::exists(folder + QStringLiteral("realms.ini")))
        runAddClientDialog(organisationName, organisationDomain);
}

} // namespace RealmSettings
