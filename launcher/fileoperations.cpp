#include "fileoperations.h"

#include "md5.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <unistd.h>
#endif

#include <QDir>
#include <QStringList>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

// Files are read in blocks of up to 1 MiB: patch files are large, and many
// small ones should not each cost a large buffer.
QByteArray blockFor(const QFile &file)
{
    return QByteArray(qsizetype(qBound(qint64(1), file.size(), qint64(1024 * 1024))), Qt::Uninitialized);
}

// Copies what is left of in into out. Where the system can copy between two
// files by itself, the data never passes through this process.
bool copyContent(QFile &in, QFile &out)
{
#if defined(Q_OS_LINUX)
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, 1 << 30, 0);
        if (got > 0) {
            copied += got;
            continue;
        }
        if (got == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Not between these two files: copy by hand, unless part is done.
        if (copied > 0)
            return false;
        break;
    }
#endif
    QByteArray block = blockFor(in);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got == 0)
            return true;
        if (got < 0 || out.write(block.constData(), got) != got)
            return false;
    }
}

// Makes a new file beside target, under a name of its own that no file had:
// the target's name, a dot, random letters and "-new". Whatever lies in the
// folder, listed or not, is neither replaced nor removed for it.
bool openTemporaryBeside(const QString &target, QFile &file)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.setFileName(target + QLatin1Char('.')
                         + QString::number(QRandomGenerator::global()->generate64(), 36) + QLatin1String("-new"));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        const QFileInfo taken(file.fileName());
        if (!taken.exists() && !taken.isSymLink())
            return false; // the folder takes no new file
    }
    return false;
}

// Writes a copy of source into a new file beside target; out names it then.
// No flush to the disk per file: that costs more than the copy for small
// files, and the copy stage writes every file again at every run anyway.
bool writeCopy(const QString &source, const QString &target, QFile &out)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (!openTemporaryBeside(target, out))
        return false;
    const bool complete = copyContent(in, out);
    out.close();
    if (complete && out.error() == QFileDevice::NoError)
        return true;
    out.remove();
    return false;
}

} // namespace

namespace FileOperations {

QString md5Hex(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    Md5 hash;
    QByteArray block = blockFor(file);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return QString();
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
    }
    return hash.hexResult();
}

bool sameContent(const QString &first, const QString &second)
{
    const QFileInfo firstInfo(first);
    const QFileInfo secondInfo(second);
    if (!firstInfo.isFile() || !secondInfo.isFile() || firstInfo.size() != secondInfo.size())
        return false;
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !b.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray blockA = blockFor(a);
    QByteArray blockB = blockFor(b);
    for (;;) {
        const qint64 gotA = a.read(blockA.data(), blockA.size());
        const qint64 gotB = b.read(blockB.data(), blockB.size());
        if (gotA < 0 || gotA != gotB)
            return false;
        if (gotA == 0)
            return true;
        if (QByteArrayView(blockA.constData(), gotA) != QByteArrayView(blockB.constData(), gotB))
            return false;
    }
}

QString windowsFileKey(const QString &path)
{
    // Both separators of Windows, also where the native one is the other.
    const QStringList parts =
        QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).split(QLatin1Char('/'));
    QStringList kept;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        // The empty parts of a root ("/", the "//" of a share) stay as they are.
        if (part.isEmpty() || part == QLatin1String("..")) {
            kept.append(part);
            continue;
        }
        while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        if (!part.isEmpty())
            kept.append(part);
    }
    return QDir::cleanPath(kept.join(QLatin1Char('/'))).toCaseFolded();
}

QString extendedLengthForm(const QString &absoluteWindowsPath)
{
    const QLatin1String share("\\\\");
    if (absoluteWindowsPath.startsWith(QLatin1String("\\\\?\\"))
        || absoluteWindowsPath.startsWith(QLatin1String("\\\\.\\")))
        return absoluteWindowsPath;
    if (absoluteWindowsPath.startsWith(share))
        return QLatin1String("\\\\?\\UNC\\") + absoluteWindowsPath.mid(share.size());
    return QLatin1String("\\\\?\\") + absoluteWindowsPath;
}

#if defined(Q_OS_WIN)
std::wstring systemPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native.toStdWString();
    const std::wstring given = native.toStdWString();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(given.c_str(), DWORD(full.size()), &full[0], nullptr);
        if (length == 0) // not a path Windows can make full: left to the call to refuse
            return given;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length); // the length needed, with the terminating zero
    }
    return extendedLengthForm(QString::fromStdWString(full)).toStdWString();
}
#endif

bool replaceFile(const QString &source, const QString &target, QString *errorText)
{
    // rename(2) on POSIX, MoveFileEx with MOVEFILE_REPLACE_EXISTING on
    // Windows: the target is never missing in between.
    std::error_code error;
#if defined(Q_OS_WIN)
    if (!::MoveFileExW(systemPath(source).c_str(), systemPath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
        error = std::error_code(int(::GetLastError()), std::system_category());
#else
    std::filesystem::rename(QFileInfo(source).filesystemFilePath(), QFileInfo(target).filesystemFilePath(), error);
#endif
    if (error && errorText)
        *errorText = QString::fromStdString(error.message());
    return !error;
}

bool copyComplete(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isFile())
        return false;
    QFile temporary;
    if (!writeCopy(source, target, temporary))
        return false;
    if (replaceFile(temporary.fileName(), target))
        return true;
    temporary.remove();
    return false;
}

} // namespace FileOperations
