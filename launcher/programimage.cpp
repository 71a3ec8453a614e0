/*
 * Reads an executable's headers to learn its format and machine, and whether the file holds every
 * part those headers place in it. The constructor peeks at the first bytes and passes the open
 * file to readElf or readPe. Each reads header blocks through readBlock and decodes them with
 * Fields, so a block that came back short makes its fields read as missing instead of reading past
 * the data. Every offset and size taken from the file is checked by fits against the file's real
 * size, and any part past the end leaves the image incomplete.
 */
#include "programimage.h"

#include <QByteArray>
#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

// Reads little- or big-endian fields from a block read out of the file; a
// field beyond the block reads as missing.
class Fields
{
public:
    Fields(QByteArray bytes, bool bigEndian) : m_bytes(std::move(bytes)), m_bigEndian(bigEndian) {}

    // The offset test and the size comparison keep reads inside the block; after a short read from
    // readBlock, fields near its end fail here.
    bool has(qint64 offset, qint64 size) const { return offset >= 0 && offset + size <= m_bytes.size(); }

    template<typename T>
    T at(qint64 offset) const
    {
        if (!has(offset, sizeof(T)))
            return T(0);
        quint64 value = 0;
        for (qint64 i = 0; i < qint64(sizeof(T)); ++i) {
            const quint64 byte = uchar(m_bytes.at(offset + i));
            // Byte i goes to bit 8*i in little-endian order and to the opposite end in big-endian:
            // bytes 34 12 read as a quint16 give 0x1234 little-endian and 0x3412 big-endian.
            value |= byte << (8 * (m_bigEndian ? qint64(sizeof(T)) - 1 - i : i));
        }
        return T(value);
    }

private:
    QByteArray m_bytes;
    bool m_bigEndian;
};

// A negative offset or size, or a failed seek, gives an empty block; a read past the end gives a
// shorter one, which callers catch with has().
QByteArray readBlock(QFile &file, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || !file.seek(offset))
        return QByteArray();
    return file.read(size);
}

// offset + size lies within a file of fileSize bytes, without overflow.
bool fits(quint64 offset, quint64 size, qint64 fileSize)
{
    const quint64 limit = quint64(fileSize);
    // Subtracting only after offset <= limit avoids the wrap of offset + size: in a 100-byte file,
    // offset 90 with size 20 fails since 20 > 10, and offset 200 fails before any subtraction.
    return offset <= limit && size <= limit - offset;
}

constexpr quint32 elfNoBitsSection = 8; // SHT_NOBITS: takes no room in the file
constexpr quint16 peMagic32 = 0x10b;
constexpr quint16 peMagic64 = 0x20b;
constexpr int peSecurityDirectory = 4; // its "address" is a file offset

#if defined(Q_OS_WIN)
constexpr quint16 peMachineX86 = 0x14c;

// The PE machine type of the processor itself, also where this program runs
// emulated or under WOW64.
quint16 nativePeMachine()
{
    SYSTEM_INFO system = {};
    ::GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
    case 9: // PROCESSOR_ARCHITECTURE_AMD64
        return 0x8664;
    case 12: // PROCESSOR_ARCHITECTURE_ARM64
        return 0xaa64;
    case 5: // PROCESSOR_ARCHITECTURE_ARM
        return 0x1c4;
    default:
        return peMachineX86;
    }
}
#endif

} // namespace

// A file that cannot be opened, or that starts with neither magic, stays Unknown and incomplete.
ProgramImage::ProgramImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray magic = file.peek(4);
    if (magic == QByteArrayLiteral("\x7f" "ELF"))
        m_complete = readElf(file);
    else if (magic.startsWith("MZ"))
        m_complete = readPe(file);
}

bool ProgramImage::runsLike(const ProgramImage &other) const
{
    return m_complete && other.m_complete && m_format == other.m_format && m_machine == other.m_machine;
}

bool ProgramImage::runsHere(const ProgramImage &running) const
{
#if defined(Q_OS_WIN)
    // On Windows the running image is not consulted; the system's native machine is used instead.
    Q_UNUSED(running)
    return m_complete && m_format == Pe && (m_machine == peMachineX86 || m_machine == nativePeMachine());
#else
    return runsLike(running);
#endif
}

bool ProgramImage::readElf(QFile &file)
{
    const qint64 fileSize = file.size();
    const QByteArray ident = readBlock(file, 0, 16);
    if (ident.size() < 16)
        return false;
    // Byte 4 of the identification selects the 52- or 64-byte header layout and byte 5 the byte
    // order; any other class value is rejected.
    const bool wide = ident.at(4) == 2;
    if (!wide && ident.at(4) != 1)
        return false;
    const Fields header(readBlock(file, 0, wide ? 64 : 52), ident.at(5) == 2);
    if (!header.has(0, wide ? 64 : 52))
        return false;
    m_format = wide ? Elf64 : Elf32;
    m_machine = header.at<quint16>(18);

    const quint64 programTable = wide ? header.at<quint64>(32) : header.at<quint32>(28);
    const quint64 sectionTable = wide ? header.at<quint64>(40) : header.at<quint32>(32);
    const quint16 programEntrySize = header.at<quint16>(wide ? 54 : 42);
    const quint16 programCount = header.at<quint16>(wide ? 56 : 44);
    const quint16 sectionEntrySize = header.at<quint16>(wide ? 58 : 46);
    const quint16 sectionCount = header.at<quint16>(wide ? 60 : 48);
    if (programCount == 0 || programEntrySize < (wide ? 56 : 32))
        return false; // nothing to load: no program
    // Count times entry size is at most 65535 * 65535, so the product cannot overflow quint64.
    if (!fits(programTable, quint64(programCount) * programEntrySize, fileSize))
        return false;
    if (sectionCount > 0 && !fits(sectionTable, quint64(sectionCount) * sectionEntrySize, fileSize))
        return false;

    const Fields programs(readBlock(file, qint64(programTable), qint64(programCount) * programEntrySize),
                          ident.at(5) == 2);
    for (qint64 i = 0; i < programCount; ++i) {
        const qint64 entry = i * programEntrySize;
        const quint64 offset = wide ? programs.at<quint64>(entry + 8) : programs.at<quint32>(entry + 4);
        const quint64 size = wide ? programs.at<quint64>(entry + 32) : programs.at<quint32>(entry + 16);
        // Each segment's file offset plus its file size must fit, so a download cut off inside any
        // segment fails here.
        if (!fits(offset, size, fileSize))
            return false;
    }
    // With no sections, or entries too short for the fields read below, the segment check alone
    // decides.
    if (sectionCount == 0 || sectionEntrySize < (wide ? 64 : 40))
        return true;
    const Fields sections(readBlock(file, qint64(sectionTable), qint64(sectionCount) * sectionEntrySize),
                          ident.at(5) == 2);
    for (qint64 i = 0; i < sectionCount; ++i) {
        const qint64 entry = i * sectionEntrySize;
        // A section of this type takes no room in the file, so its offset and size say nothing
        // about the file's length.
        if (sections.at<quint32>(entry + 4) == elfNoBitsSection)
            continue;
        const quint64 offset = wide ? sections.at<quint64>(entry + 24) : sections.at<quint32>(entry + 16);
        const quint64 size = wide ? sections.at<quint64>(entry + 32) : sections.at<quint32>(entry + 20);
        if (!fits(offset, size, fileSize))
            return false;
    }
    return true;
}

bool ProgramImage::readPe(QFile &file)
{
    const qint64 fileSize = file.size();
    const Fields dosHeader(readBlock(file, 0, 64), false);
    const quint32 peOffset = dosHeader.at<quint32>(0x3c);
    // The 24 bytes cover the 4-byte signature and the 20-byte COFF header after it.
    if (!dosHeader.has(0x3c, 4) || !fits(peOffset, 24, fileSize))
        return false;
    const Fields coff(readBlock(file, peOffset, 24), false);
    if (coff.at<quint32>(0) != 0x00004550) // "PE\0\0"
        return false;
    m_format = Pe;
    m_machine = coff.at<quint16>(4);
    const quint16 sectionCount = coff.at<quint16>(6);
    const quint16 optionalSize = coff.at<quint16>(20);
    if (sectionCount == 0)
        return false;

    const qint64 optionalStart = qint64(peOffset) + 24;
    const Fields optional(readBlock(file, optionalStart, optionalSize), false);
    if (!optional.has(0, optionalSize))
        return false;
    const quint16 magic = optional.at<quint16>(0);
    if (magic != peMagic32 && magic != peMagic64)
        return false;
    // An Authenticode signature follows the sections; it must be whole too.
    const qint64 directories = magic == peMagic64 ? 112 : 96;
    // Directories are 8 bytes each, so the security directory lies at 128 in a 32-bit image and
    // 144 in a 64-bit one; a shorter optional header skips this check.
    const qint64 security = directories + peSecurityDirectory * 8;
    if (optional.has(security, 8)) {
        const quint32 offset = optional.at<quint32>(security);
        const quint32 size = optional.at<quint32>(security + 4);
        if (size > 0 && !fits(offset, size, fileSize))
            return false;
    }

    const qint64 sectionTable = optionalStart + optionalSize;
    const Fields sections(readBlock(file, sectionTable, qint64(sectionCount) * 40), false);
    if (!sections.has(0, qint64(sectionCount) * 40))
        return false;
    // Section headers are 40 bytes, with the raw size at 16 and the file offset at 20; a section
    // of size 0 has no data in the file and is not checked.
    for (qint64 i = 0; i < sectionCount; ++i) {
        const quint32 size = sections.at<quint32>(i * 40 + 16);
        const quint32 offset = sections.at<quint32>(i * 40 + 20);
        if (size > 0 && !fits(offset, size, fileSize))
            return false;
    }
    return true;
}
