#ifndef PATCHLISTENTRY_H
#define PATCHLISTENTRY_H

#include <QList>
#include <QString>

class QSettings;

// One numbered entry of a patch list ("patch.ini", "patchTest.ini"), read
// from an open list with the defaults of missing keys applied. The list comes
// from the download server, so an entry whose name or path offset could lead
// out of the folder it is joined to is marked invalid; every reader skips it.
class PatchListEntry
{
public:
    enum Kind {
        FileEntry,     // "-save" true, "-dirOnly" false: staged, then copied into the clients
        FolderEntry,   // "-save" true, "-dirOnly" true: created
        FileRemoval,   // "-save" false, "-dirOnly" false: removed from the clients
        FolderRemoval, // "-save" false, "-dirOnly" true: removed from the clients with its content
    };

    PatchListEntry(const QSettings &list, qint64 number);

    qint64 number() const { return m_number; }
    bool save() const { return m_save; }
    bool dirOnly() const { return m_dirOnly; }
    QString pathOffset() const { return m_pathOffset; }
    QString urlOffset() const { return m_urlOffset; }
    QString name() const { return m_name; }
    Kind kind() const;

    // The "-hash" key, read apart: only a file entry carries one.
    QString hash(const QSettings &list) const;

    // False when the name or the path offset holds a colon or a NUL, or has a
    // ".." part ("/" and "\" both separate parts, whatever the platform, so a
    // list behaves alike everywhere). A leading separator is no way out: every
    // join puts a folder before it.
    bool isValid() const;

    // True when the name is empty or only "." parts: the entry's path then
    // ends at its folder instead of a file or folder below it.
    bool namesNoItem() const;

    // The entry numbers a reader walks, ascending: those from 1 to
    // "numberOfFiles" that have a key in the list. A number without any key
    // would be an entry with nothing to create, stage, copy or remove, so a
    // huge count with few entries costs no time.
    static QList<qint64> entryNumbers(const QSettings &list);

private:
    qint64 m_number;
    bool m_save;
    bool m_dirOnly;
    QString m_pathOffset;
    QString m_urlOffset;
    QString m_name;
};

#endif
