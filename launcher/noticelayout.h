#ifndef NOTICELAYOUT_H
#define NOTICELAYOUT_H

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTimer>

// Decides whether the notice view may be given a notice: Qt's own layout of
// exactly that notice, in a notice view of the same size, runs in a process
// of its own (the launcher's executable, started with layoutArgument) under
// a budget of processor time and memory, and that process is ended when it
// goes past either. What it laid out in full within the budget is what the
// launcher's own view can lay out; a notice that would freeze, crash or
// bloat the view ends only that process.
class NoticeLayout : public QObject
{
    Q_OBJECT

public:
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized build runs some times slower and keeps freed memory for a
    // while.
    static constexpr int slowdown = 4;
#else
    static constexpr int slowdown = 1;
#endif
    // Processor time of the whole layout process, its start included; a
    // whole number of seconds, the unit of the system's limit.
    static constexpr int budgetMs = 1000 * slowdown;
    static constexpr qint64 memoryBudgetMiB = 384 * slowdown;
    // A process that runs on without using the processor (it waits on
    // something) is ended after this long.
    static constexpr int wallClockLimitMs = budgetMs + 2000;

    static constexpr char layoutArgument[] = "--lay-out-notice";

    // Whether this program was started as a layout process; then main()
    // runs runLayout() and nothing else: no lock, no window, no download.
    static bool isLayoutRun(int argc, char **argv);
    // The layout process: limits itself, reads the notice (UTF-8) from
    // standard input and lays it out. Exit code 0 when it is laid out.
    static int runLayout(int argc, char **argv);

    NoticeLayout(const QString &html, const QSize &viewSize, QObject *parent = nullptr);
    ~NoticeLayout() override;

    // Starts the layout process; finished() follows once, in the event loop.
    void start();

    QString html() const { return m_html; }
    bool isLaidOut() const { return m_laidOut; }
    // Why the notice was not laid out; empty when it was.
    QString failure() const { return m_failure; }
    // From start() to the end of the layout process.
    qint64 elapsedMs() const { return m_elapsedMs; }

signals:
    void finished();

private:
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void processFailed(QProcess::ProcessError error);
    void endProcess(const QString &failure);
    void watchMemory();
    void finish(const QString &failure);

    QString m_html;
    QSize m_viewSize;
    QProcess *m_process = nullptr;
    QTimer m_wallClock;
    QTimer m_memoryWatch;
    QElapsedTimer m_clock;
    // Set when this side ended the process, and why.
    QString m_endedFor;
    bool m_done = false;
    bool m_laidOut = false;
    QString m_failure;
    qint64 m_elapsedMs = -1;
};

#endif
