#ifndef PROGRAMIMAGE_H
#define PROGRAMIMAGE_H

#include <QString>
#include <QtGlobal>

class QFile;

// What an executable file says about itself in its headers: an ELF image
// (Linux) or a PE image (Windows), the machine it is built for, and whether
// every part that its headers place in the file lies within the file. A
// download cut off short of the image's end is not complete.
class ProgramImage
{
public:
    explicit ProgramImage(const QString &path);

    bool isComplete() const { return m_complete; }

    // Both are complete images of one format, word size and machine: a file
    // that can run where the other runs.
    bool runsLike(const ProgramImage &other) const;

    // A complete image of a machine type that this system runs as a program
    // of its own: on Windows a PE image for x86 or for the machine's own
    // type; elsewhere one that runs like the running program given.
    bool runsHere(const ProgramImage &running) const;

private:
    enum Format { Unknown, Elf32, Elf64, Pe };

    bool readElf(QFile &file);
    bool readPe(QFile &file);

    Format m_format = Unknown;
    quint16 m_machine = 0;
    bool m_complete = false;
};

#endif
