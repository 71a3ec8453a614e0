#ifndef FILEOPERATIONS_H
#define FILEOPERATIONS_H

#include <QString>

#if defined(Q_OS_WIN)
#include <string>
#endif

// The file work that the downloader, the patch-list reader and the copy into
// the clients have in common. None of these operations ever leaves a target
// half written: it is either the old file or the complete new one.
namespace FileOperations {

// The MD5 of a file's content as 32 lower-case hexadecimal digits; empty when
// the file cannot be opened or read (also for a folder).
QString md5Hex(const QString &filePath);

// True when both are regular files of the same content.
bool sameContent(const QString &first, const QString &second);

// The form in which Windows takes a path of any length, the way Qt's own file
// functions pass long paths: "\\?\" before an absolute path with backslashes
// only, "\\?\UNC\" in place of the "\\" of a share; a path in one of these
// forms already, or a device path ("\\.\"), as it is. A plain path ends at
// 260 characters.
QString extendedLengthForm(const QString &absoluteWindowsPath);

// One text for all the spellings of a path that Windows takes for one file:
// the path cleaned ("." parts, doubled separators), every part without the
// dots and blanks at its end, which Windows drops (as GetFullPathNameW does,
// see systemPath), a part left empty so dropped as well, and the case
// folded. Used on Windows; it is plain text work, so it runs anywhere.
QString windowsFileKey(const QString &path);

#if defined(Q_OS_WIN)
// A path as the wide-character file functions of Windows take it at any
// length: made full and normalised as Windows itself normalises a path it is
// given ("." and ".." parts resolved, the dots and blanks at the end of a name
// dropped; GetFullPathNameW, as Qt's own file functions do), then put in the
// extended-length form, in which the system takes it exactly as it stands.
std::wstring systemPath(const QString &path);
#endif

// Puts source in the place of target in one step, replacing a target file
// that is there, whatever the length of the paths. On failure the target is
// as it was, source stays, and errorText (when given) says why.
bool replaceFile(const QString &source, const QString &target, QString *errorText = nullptr);

// Copies the regular file source to target: the copy is written beside the
// target, under a new name that no file there has, and then moved over it, so
// a copy that fails (a full disk, a missing folder, a target that cannot be
// replaced) leaves the target as it was and no partial file, and no other
// file of the folder is touched.
bool copyComplete(const QString &source, const QString &target);

} // namespace FileOperations

#endif
