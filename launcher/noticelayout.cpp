#include "noticelayout.h"

#include "noticebrowser.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTextDocument>

#include <cstring>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 memoryBudgetBytes = NoticeLayout::memoryBudgetMiB * 1024 * 1024;
static_assert(NoticeLayout::budgetMs % 1000 == 0, "the processor time limit is given in seconds");
#if defined(Q_OS_LINUX)
// How often the resident size of the layout process is looked at.
constexpr int memoryWatchMs = 10;
#endif

// Limits this process before it reads anything of the notice.
void limitThisProcess()
{
#if defined(Q_OS_WIN)
    // Ended by the system when it goes past the budget, and without a
    // message box when it crashes.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_TIME | JOB_OBJECT_LIMIT_PROCESS_MEMORY
        | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = LONGLONG(NoticeLayout::budgetMs) * 10000;
    limits.ProcessMemoryLimit = SIZE_T(memoryBudgetBytes);
    // Without the job the process would run unlimited: then it lays out
    // nothing.
    if (!job || !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
        || !::AssignProcessToJobObject(job, ::GetCurrentProcess()))
        ::ExitProcess(2);
    // The handle stays open for the life of the process.
    _setmode(_fileno(stdin), _O_BINARY);
#else
    const auto limit = [](int resource, rlim_t soft, rlim_t hard) {
        const rlimit value{soft, hard};
        if (setrlimit(resource, &value) != 0)
            _exit(2);
    };
    // The system ends the process at the soft limit (SIGXCPU), and at the
    // hard one should it outlive that signal.
    const rlim_t seconds = NoticeLayout::budgetMs / 1000;
    limit(RLIMIT_CPU, seconds, seconds + 1);
    limit(RLIMIT_CORE, 0, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // A bound on what the process may allocate, beyond the launcher's
    // watch of its resident size. The sanitizer reserves terabytes of
    // address space for itself and cannot run under it.
    limit(RLIMIT_DATA, rlim_t(2 * memoryBudgetBytes), rlim_t(2 * memoryBudgetBytes));
#endif
#endif
}

#if defined(Q_OS_LINUX)
qint64 residentBytes(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}
#endif

} // namespace

bool NoticeLayout::isLayoutRun(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], layoutArgument) == 0;
}

int NoticeLayout::runLayout(int argc, char **argv)
{
    limitThisProcess();
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QSize viewSize(arguments.value(2).toInt(), arguments.value(3).toInt());
    if (viewSize.isEmpty())
        return 2;

    QFile input;
    if (!input.open(0, QIODevice::ReadOnly))
        return 2;
    const QString html = QString::fromUtf8(input.readAll());

    // As the launcher's view shows it, laid out to the end and its first
    // page drawn.
    NoticeBrowser view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(viewSize);
    view.showNotice(html);
    view.document()->documentLayout()->documentSize();
    QCoreApplication::processEvents();
    view.document()->documentLayout()->documentSize();
    view.viewport()->grab();
    return 0;
}

NoticeLayout::NoticeLayout(const QString &html, const QSize &viewSize, QObject *parent)
    : QObject(parent)
    , m_html(html)
    , m_viewSize(viewSize)
{
    m_wallClock.setSingleShot(true);
    connect(&m_wallClock, &QTimer::timeout, this, [this] {
        endProcess(QStringLiteral("layout time above %1 ms").arg(wallClockLimitMs));
    });
    connect(&m_memoryWatch, &QTimer::timeout, this, &NoticeLayout::watchMemory);
}

NoticeLayout::~NoticeLayout()
{
    // A layout still running ends with the launcher.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void NoticeLayout::start()
{
    m_process = new QProcess(this);
    m_process->setProgram(QCoreApplication::applicationFilePath());
    m_process->setArguments({QString::fromLatin1(layoutArgument), QString::number(m_viewSize.width()),
                             QString::number(m_viewSize.height())});
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::finished, this, &NoticeLayout::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, &NoticeLayout::processFailed);
    m_clock.start();
    m_wallClock.start(wallClockLimitMs);
#if defined(Q_OS_LINUX)
    m_memoryWatch.start(memoryWatchMs);
#endif
    m_process->start();
    // A program that cannot be started may be reported at once.
    if (m_done)
        return;
    m_process->write(m_html.toUtf8());
    m_process->closeWriteChannel();
}

void NoticeLayout::processFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_endedFor.isEmpty()) {
        finish(m_endedFor);
    } else if (status == QProcess::NormalExit && exitCode == 0) {
        finish(QString());
    } else if (status == QProcess::CrashExit) {
#if defined(Q_OS_UNIX)
        // The processor time limit, or the hard one after it.
        if (exitCode == SIGXCPU || exitCode == SIGKILL) {
            finish(QStringLiteral("layout time above %1 ms").arg(budgetMs));
            return;
        }
        finish(QStringLiteral("layout ended by signal %1").arg(exitCode));
#else
        finish(QStringLiteral("layout ended by exception 0x%1").arg(uint(exitCode), 8, 16, QLatin1Char('0')));
#endif
    } else {
        finish(QStringLiteral("layout ended with exit code %1").arg(exitCode));
    }
}

void NoticeLayout::processFailed(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart)
        finish(QStringLiteral("layout process not started: ") + m_process->errorString());
}

void NoticeLayout::endProcess(const QString &failure)
{
    if (m_done || !m_endedFor.isEmpty())
        return;
    m_endedFor = failure;
    m_process->kill();
}

void NoticeLayout::watchMemory()
{
#if defined(Q_OS_LINUX)
    if (m_process->state() != QProcess::Running)
        return;
    if (residentBytes(m_process->processId()) > memoryBudgetBytes)
        endProcess(QStringLiteral("layout memory above %1 MiB").arg(memoryBudgetMiB));
#endif
}

void NoticeLayout::finish(const QString &failure)
{
    if (m_done)
        return;
    m_done = true;
    m_wallClock.stop();
    m_memoryWatch.stop();
    m_elapsedMs = m_clock.elapsed();
    m_laidOut = failure.isEmpty();
    m_failure = failure;
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    emit finished();
}
