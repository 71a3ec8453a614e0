// What the self-update takes for a program: a whole ELF or PE image of the
// running program's kind, or, for the updater, of this system's format. Real images are cut, padded and altered the way a
// fallible server or a broken transfer would.

#include "programimage.h"
#include "testsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// How a row makes its file from a real image.
enum class Change { None, Trailer, Half, KeepFirst64, KeepFirst4096, OtherMachine };

QByteArray changed(QByteArray image, Change change)
{
    switch (change) {
    case Change::None:
        return image;
    case Change::Trailer:
        return image + "\nbytes after the image\n";
    case Change::Half:
        return image.left(image.size() / 2);
    case Change::KeepFirst64:
        return image.left(64);
    case Change::KeepFirst4096:
        return image.left(4096);
    case Change::OtherMachine:
        // e_machine of an ELF image, the COFF Machine field of a PE image.
        if (image.startsWith("\x7f" "ELF"))
            image[18] = char(image.at(18) ^ 0x5a);
        return image;
    }
    return image;
}

} // namespace

class ProgramImageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void judgesImages_data();
    void judgesImages();

private:
    QTemporaryDir work;
    QByteArray elfImage; // this test's own executable
    QByteArray peImage;  // a small Windows program, when MinGW is installed
};

void ProgramImageTest::initTestCase()
{
    QVERIFY(work.isValid());
    elfImage = readFile(QCoreApplication::applicationFilePath());
    QVERIFY(elfImage.startsWith("\x7f" "ELF"));

    const QString compiler = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-gcc-posix"));
    if (compiler.isEmpty())
        return;
    const QString source = work.filePath(QStringLiteral("hello.c"));
    const QString program = work.filePath(QStringLiteral("hello.exe"));
    QVERIFY(writeFile(source, "int main(void) { return 0; }\n"));
    QCOMPARE(QProcess::execute(compiler, {QStringLiteral("-O2"), QStringLiteral("-o"), program, source}), 0);
    peImage = readFile(program);
    QVERIFY(peImage.startsWith("MZ"));
}

void ProgramImageTest::judgesImages_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("runsLikeThisProgram");

    QTest::newRow("ELF, whole") << "elf" << Change::None << true << true;
    QTest::newRow("ELF, bytes after its end") << "elf" << Change::Trailer << true << true;
    QTest::newRow("ELF, cut in half") << "elf" << Change::Half << false << false;
    QTest::newRow("ELF, headers only") << "elf" << Change::KeepFirst64 << false << false;
    QTest::newRow("ELF, first page only") << "elf" << Change::KeepFirst4096 << false << false;
    QTest::newRow("ELF, another machine") << "elf" << Change::OtherMachine << true << false;
    QTest::newRow("PE, whole") << "pe" << Change::None << true << false;
    QTest::newRow("PE, bytes after its end") << "pe" << Change::Trailer << true << false;
    QTest::newRow("PE, cut in half") << "pe" << Change::Half << false << false;
    QTest::newRow("PE, headers only") << "pe" << Change::KeepFirst64 << false << false;
    QTest::newRow("HTML error page") << "html" << Change::None << false << false;
    QTest::newRow("MZ and nothing of a PE image") << "mz" << Change::None << false << false;
    QTest::newRow("ELF magic and text") << "elf-magic" << Change::None << false << false;
    QTest::newRow("empty file") << "empty" << Change::None << false << false;
}

void ProgramImageTest::judgesImages()
{
    QFETCH(QString, format);
    QFETCH(Change, change);
    QFETCH(bool, complete);
    QFETCH(bool, runsLikeThisProgram);

    QByteArray image;
    if (format == QLatin1String("elf")) {
        image = elfImage;
    } else if (format == QLatin1String("pe")) {
        if (peImage.isEmpty())
            QSKIP("x86_64-w64-mingw32-gcc-posix is not installed");
        image = peImage;
    } else if (format == QLatin1String("html")) {
        image = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
    } else if (format == QLatin1String("mz")) {
        image = "MZ" + QByteArray(200, '\0');
    } else if (format == QLatin1String("elf-magic")) {
        image = "\x7f" "ELF" "not a program at all, only text that follows the magic";
    }

    const QString path = work.filePath(QStringLiteral("candidate"));
    QVERIFY(writeFile(path, changed(image, change)));
    const ProgramImage candidate(path);
    QCOMPARE(candidate.isComplete(), complete);
    const ProgramImage self(QCoreApplication::applicationFilePath());
    QCOMPARE(candidate.runsLike(self), runsLikeThisProgram);
    // What the updater is checked for: a machine this system runs, here the
    // running program's own.
    QCOMPARE(candidate.runsHere(self), runsLikeThisProgram);
    // On Windows the running launcher is a PE image itself.
    if (format == QLatin1String("pe"))
        QCOMPARE(candidate.runsLike(ProgramImage(work.filePath(QStringLiteral("hello.exe")))), complete);
}

QTEST_GUILESS_MAIN(ProgramImageTest)
#include "tst_programimage.moc"
