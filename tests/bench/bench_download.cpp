// Fetches one file from a local nginx, first with curl and then through the
// launcher's downloadFile, and prints both wall times, their ratio and how far
// this program's resident memory rose above its idle level while it fetched.
//   kyv_bench_download SERVED_DIR FILE_NAME WORK_DIR PORT

#include "filedownloader.h"
#include "signalboolhelperclass.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <cstdio>

namespace {

// Converts a byte count to MiB as a fraction, so 104857600 bytes gives 100.0; both the printed
// size and the rate use it.
double mebibytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void printLine(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Flushed on every line so each result shows up at once, even when stdout goes to a pipe and
    // would otherwise be buffered.
    std::fflush(stdout);
}

QString rate(const char *label, qint64 bytes, qint64 milliseconds)
{
    // The size is printed in whole MiB and the time in seconds to three places. The divisor is at
    // least 1 ms, so an elapsed time of zero cannot divide by zero. For example, 104857600 bytes
    // in 2500 ms prints "100 MiB in 2.500 s (40.0 MiB/s)".
    return QStringLiteral("%1 %2 MiB in %3 s (%4 MiB/s)")
        .arg(QLatin1String(label))
        .arg(mebibytes(bytes), 0, 'f', 0)
        .arg(milliseconds / 1000.0, 0, 'f', 3)
        .arg(mebibytes(bytes) / (qMax<qint64>(milliseconds, 1) / 1000.0), 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Takes the program name plus exactly four arguments. A wrong count exits with 2, which sets
    // it apart from the 1 of a failed run.
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: %s SERVED_DIR FILE_NAME WORK_DIR PORT\n", argv[0]);
        return 2;
    }
    const QString servedDir = arguments.at(1);
    const QString fileName = arguments.at(2);
    const QDir workDir(arguments.at(3));
    const quint16 port = quint16(arguments.at(4).toUInt());
    // This is the served file's own size, and both fetched copies are checked against it before
    // any time is printed.
    const qint64 size = QFileInfo(QDir(servedDir).filePath(fileName)).size();

    TestSupport::trustTestCa();
    TestSupport::Nginx nginx(servedDir, port);
    nginx.setHttp2Offered(true); // as the README's server configuration does
    if (!nginx.start())
        return 1;
    const QUrl url = nginx.url(QLatin1Char('/') + fileName);

    const QString curlTarget = workDir.filePath(QStringLiteral("curl-") + fileName);
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                QStringLiteral("--cacert"), QDir(TestSupport::pkiDir()).filePath(QStringLiteral("ca.pem")),
                QStringLiteral("-o"), curlTarget, url.toString()});
    // waitForFinished(-1) waits with no timeout. If curl cannot start or exits nonzero (--fail
    // turns an HTTP error into that), the run ends before the launcher's fetch is timed.
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
    }
    const qint64 curlMs = timer.elapsed();
    const qint64 curlSize = QFileInfo(curlTarget).size();
    QFile::remove(curlTarget); // its pages go without being written back

    SignalBoolHelperClass flag;
    QEventLoop loop;
    // loop.exec() below returns only when the flag emits changedToTrue. The flag is handed to
    // downloadFile, so the timed span runs until that call raises it.
    QObject::connect(&flag, &SignalBoolHelperClass::changedToTrue, &loop, &QEventLoop::quit);
    const qint64 idleKiB = TestSupport::processStatusKiB("VmRSS");
    // The idle level is sampled first. If the peak can be reset, VmHWM is read afterwards as the
    // peak during the fetch; if not, only the resident size at the end is read, and the printed
    // line says so.
    const bool peakReset = TestSupport::resetPeakResidentSize();
    timer.restart();
    downloadFile(true, nullptr, &flag, url, fixedTimestamp(), workDir.path(), fileName);
    loop.exec();
    const qint64 downloadMs = timer.elapsed();
    const qint64 peakKiB = TestSupport::processStatusKiB(peakReset ? "VmHWM" : "VmRSS");
    const qint64 downloadedSize = QFileInfo(workDir.filePath(fileName)).size();

    // Both copies must have the served size. Otherwise a short or broken fetch would show up as a
    // fast time.
    if (curlSize != size || downloadedSize != size) {
        std::fprintf(stderr, "size mismatch: served %lld, curl %lld, downloadFile %lld\n",
                     size, curlSize, downloadedSize);
        return 1;
    }
    printLine(rate("downloadFile:", size, downloadMs));
    printLine(rate("curl:        ", size, curlMs));
    printLine(QStringLiteral("wall time ratio downloadFile/curl: %1 (goal <= 1.2)")
                  .arg(double(downloadMs) / qMax<qint64>(curlMs, 1), 0, 'f', 2));
    printLine(QStringLiteral("peak resident memory above idle: %1 MiB (idle %2 MiB, peak %3 MiB%4; goal <= 32 MiB)")
                  .arg((peakKiB - idleKiB) / 1024.0, 0, 'f', 1)
                  .arg(idleKiB / 1024.0, 0, 'f', 1)
                  .arg(peakKiB / 1024.0, 0, 'f', 1)
                  .arg(peakReset ? QString() : QStringLiteral(", resident size at the end")));
    return 0;
}
