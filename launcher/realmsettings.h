#ifndef REALMSETTINGS_H
#define REALMSETTINGS_H

#include <QString>

#include <QList>

// The user's client entries in "Settings/realms.ini" beside the executable.
// Entries are addressed by a 1-based id without gaps; 0 selects nothing.
// Nothing is held in memory: every call opens the file anew.
namespace RealmSettings {

// One client entry, with the defaults of the getters for missing keys.
struct ClientEntry
{
    QString realmName;
    QString realmHost;
    QString clientPath;
    bool testRealm = false;
    QString language;
};

// What the file holds, read in one pass.
struct Contents
{
    QList<ClientEntry> clients; // in id order: the entry of id n at n - 1
    int selectedRealmId = 0;
    bool devMode = false;
};

// For the readers of every entry (the lists of entries, the copy into the
// clients): the file is read once, however many entries it holds, where
// reading them one getter call at a time would read it once per value.
Contents readContents();

int clientCount();
QString realmName(int id);
QString realmHost(int id);
QString clientPath(int id);
bool isTestRealm(int id);
QString language(int id);
int selectedRealmId();
bool isDevMode();

QString settingsFolderPath();
QString clientDataStoragePath();

void setSelectedRealmId(int id);
void writeClient(int id, QString realmName, QString realmHost, QString clientPath,
                 bool testRealm, QString language);
void eraseClientKeys(int id);
void addClient(QString realmName, QString realmHost, QString clientPath, bool testRealm);
void removeClient(int id);

// At start-up: makes the "Settings" folder and, when "realms.ini" is missing,
// runs the client entry dialog so that the first entry can be made.
void ensureSettingsFile();

} // namespace RealmSettings

#endif
