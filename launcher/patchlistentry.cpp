#include "patchlistentry.h"

#include <QDir>
#include <QSettings>

#include <algorithm>

namespace {

const char *const entrySuffixes[] = {"", "-save", "-dirOnly", "-pathOffset", "-urlOffset", "-hash"};

QString entryKey(qint64 number, const char *suffix = "")
{
    return QLatin1String("file") + QString::number(number) + QLatin1String(suffix);
}

// A part made of dots and blanks only. Windows drops trailing dots and blanks
// from a path part, so ". ." or ".. " name the same folder as "." or "..";
// they are judged as such on every platform.
bool isDotsAndBlanks(QStringView part, int *dots)
{
    *dots = 0;
    for (const QChar c : part) {
        if (c == QLatin1Char('.'))
            ++*dots;
        else if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

bool isParentPart(QStringView part)
{
    int dots = 0;
    return isDotsAndBlanks(part, &dots) && dots >= 2;
}

bool isEmptyPart(QStringView part)
{
    int dots = 0;
    return isDotsAndBlanks(part, &dots) && dots <= 1;
}

QList<QStringView> pathParts(const QString &path)
{
    QList<QStringView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == QLatin1Char('/') || path.at(i) == QLatin1Char('\\')
            || path.at(i) == QDir::separator()) {
            parts.append(QStringView(path).mid(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool staysBelowItsFolder(const QString &path)
{
    if (path.contains(QLatin1Char(':')) || path.contains(QChar(0)))
        return false;
    const QList<QStringView> parts = pathParts(path);
    return std::none_of(parts.cbegin(), parts.cend(), isParentPart);
}

// The entry number of a key of an entry ("file12", "file12-hash", ...), or 0
// for any other key. Numbers are written without leading zeros, so "file012"
// is no key of entry 12. Letters are compared without case: on Windows Qt
// reads INI keys so, and "File12-Hash" is then a key of entry 12.
qint64 entryNumberOfKey(const QString &key)
{
    static const QLatin1String prefix("file");
    if (!key.startsWith(prefix, Qt::CaseInsensitive) || key.size() == prefix.size()
        || key.at(prefix.size()) == QLatin1Char('0'))
        return 0;
    qsizetype end = prefix.size();
    while (end < key.size() && key.at(end).isDigit() && key.at(end).unicode() < 128)
        ++end;
    if (end == prefix.size())
        return 0;
    const QStringView suffix = QStringView(key).mid(end);
    const bool known = std::any_of(std::cbegin(entrySuffixes), std::cend(entrySuffixes),
                                   [suffix](const char *s) {
                                       return suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
                                   });
    if (!known)
        return 0;
    bool ok = false;
    const int number = QStringView(key).mid(prefix.size(), end - prefix.size()).toInt(&ok);
    return ok ? number : 0;
}

} // namespace

PatchListEntry::PatchListEntry(const QSettings &list, qint64 number)
    : m_number(number),
      m_save(list.value(entryKey(number, "-save"), true).toBool()),
      m_dirOnly(list.value(entryKey(number, "-dirOnly"), false).toBool()),
      m_pathOffset(list.value(entryKey(number, "-pathOffset"),
                              QString(QLatin1String("Data") + QDir::separator())).toString()),
      m_urlOffset(list.value(entryKey(number, "-urlOffset"), QString()).toString()),
      m_name(list.value(entryKey(number)).toString())
{
}

PatchListEntry::Kind PatchListEntry::kind() const
{
    if (m_save)
        return m_dirOnly ? FolderEntry : FileEntry;
    return m_dirOnly ? FolderRemoval : FileRemoval;
}

QString PatchListEntry::hash(const QSettings &list) const
{
    return list.value(entryKey(m_number, "-hash"), QString()).toString();
}

bool PatchListEntry::isValid() const
{
    return staysBelowItsFolder(m_name) && staysBelowItsFolder(m_pathOffset);
}

bool PatchListEntry::namesNoItem() const
{
    const QList<QStringView> parts = pathParts(m_name);
    return std::all_of(parts.cbegin(), parts.cend(), isEmptyPart);
}

QList<qint64> PatchListEntry::entryNumbers(const QSettings &list)
{
    const qint64 listed = list.value(QStringLiteral("numberOfFiles")).toInt();
    QList<qint64> numbers;
    if (listed <= 0)
        return numbers;
    const QStringList keys = list.childKeys();
    for (const QString &key : keys) {
        const qint64 number = entryNumberOfKey(key);
        if (number > 0 && number <= listed)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}
