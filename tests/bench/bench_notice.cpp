// Shows the worst notices that the launcher still shows, each one as large as
// the limits and 1 MiB let it be, in the launcher's notice view, and prints
// the time from setHtml until the view is laid out and painted: the wall
// time and the processor time of the thread, which a busy machine does not
// stretch.
//   kyv_bench_notice [ROUNDS]     the slowest of ROUNDS rounds is printed

#include "noticebrowser.h"
#include "noticecheck.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr qsizetype maxNoticeSize = 1024 * 1024;
constexpr qint64 goalMs = 500;
const QString paragraph = QStringLiteral("<p>Heute ab 18 Uhr Wartung, danach wieder online.</p>");

struct Shape
{
    const char *name;
    // The notice with `count` repetitions of its pattern.
    std::function<QString(int count)> notice;
};

QString nested(const QString &open, const QString &close, int depth, const QString &inner)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// The largest notice of the shape that the check lets through.
QString atTheLimit(const Shape &shape)
{
    int low = 1;
    int high = 2;
    auto shown = [&shape](int count) {
        const QString notice = shape.notice(count);
        return notice.toUtf8().size() <= maxNoticeSize && NoticeCheck(notice).isCheapToShow();
    };
    while (shown(high) && high < (1 << 24)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (shown(middle) ? low : high) = middle;
    }
    return shape.notice(low);
}

struct Times
{
    qint64 wallMs = 0;
    qint64 processorMs = 0;
};

qint64 threadProcessorMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Times showTime(const QString &notice)
{
    NoticeBrowser view;
    view.setGeometry(30, 200, 311, 391);
    QElapsedTimer timer;
    timer.start();
    const qint64 processorStart = threadProcessorMs();
    view.setHtml(notice);
    view.show();
    view.document()->documentLayout()->documentSize();
    QCoreApplication::processEvents();
    return {timer.elapsed(), threadProcessorMs() - processorStart};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    const QString cell = QStringLiteral("<table><tr><td>");
    const QString cellEnd = QStringLiteral("</td></tr></table>");
    const QString row = QStringLiteral("<tr><td>") + paragraph + QStringLiteral("</td></tr>");
    const QList<Shape> shapes = {
        {"tables nested at the limit, full of rows",
         [&](int count) {
             return nested(cell, cellEnd, NoticeCheck::maxTableDepth - 1,
                           QStringLiteral("<table>") + row.repeated(count) + QStringLiteral("</table>"));
         }},
        {"news items that leave their table open",
         [](int count) {
             return QStringLiteral("<table><tr><td>Neu: Wartung heute ab 18 Uhr</td></tr>").repeated(count);
         }},
        {"tables one deep, full of rows",
         [&](int count) { return QStringLiteral("<table>") + row.repeated(count) + QStringLiteral("</table>"); }},
        {"lists nested at the limit, repeated",
         [](int count) {
             return nested(QStringLiteral("<ul><li>Punkt"), QStringLiteral("</li></ul>"),
                           NoticeCheck::maxListDepth, QString()).repeated(count);
         }},
        {"lists of the most items, repeated",
         [](int count) {
             return (QStringLiteral("<ul>") + QStringLiteral("<li>Punkt</li>").repeated(NoticeCheck::maxListItems)
                     + QStringLiteral("</ul>")).repeated(count);
         }},
        {"blocks nested at the limit, repeated",
         [](int count) {
             return nested(QStringLiteral("<div>x"), QStringLiteral("</div>"), NoticeCheck::maxNestingDepth,
                           QString()).repeated(count);
         }},
        {"quotes nested at the limit, repeated",
         [](int count) {
             return nested(QStringLiteral("<blockquote>x"), QStringLiteral("</blockquote>"),
                           NoticeCheck::maxNestingDepth, QString()).repeated(count);
         }},
        {"inline elements nested at the limit, repeated",
         [](int count) {
             return nested(QStringLiteral("<span>x "), QStringLiteral("</span>"), NoticeCheck::maxNestingDepth,
                           QString()).repeated(count);
         }},
        {"plain paragraphs",
         [](int count) { return paragraph.repeated(count); }},
        {"paragraphs of one letter, never closed",
         [](int count) { return QStringLiteral("<p>x").repeated(count); }},
        {"lines of one letter",
         [](int count) { return QStringLiteral("x<br>").repeated(count); }},
        {"words of the longest length",
         [](int count) {
             return (QStringLiteral("<p>") + QString(NoticeCheck::maxWordLength, QLatin1Char('a'))
                     + QStringLiteral("</p>")).repeated(count);
         }},
        {"paragraphs of the longest length",
         [](int count) {
             return (QStringLiteral("<p>") + QStringLiteral("ab ").repeated(NoticeCheck::maxParagraphLength / 3)
                     + QStringLiteral("</p>")).repeated(count);
         }},
        {"a style sheet of 200 rules and paragraphs",
         [](int count) {
             QString rules;
             for (int rule = 0; rule < 200; ++rule)
                 rules += QStringLiteral(".c%1 p { color: red }").arg(rule);
             return QStringLiteral("<style>") + rules + QStringLiteral("</style>")
                 + QStringLiteral("<p>x</p>").repeated(count);
         }},
    };

    qint64 slowest = 0;
    for (const Shape &shape : shapes) {
        const QString notice = atTheLimit(shape);
        Times times;
        for (int round = 0; round < rounds; ++round) {
            const Times measured = showTime(notice);
            times.wallMs = qMax(times.wallMs, measured.wallMs);
            times.processorMs = qMax(times.processorMs, measured.processorMs);
        }
        const qint64 time = times.wallMs;
        slowest = qMax(slowest, time);
        std::printf("%-46s %7lld bytes %5lld ms (processor %4lld ms; goal < %lld ms)%s\n", shape.name,
                    qlonglong(notice.toUtf8().size()), qlonglong(time), qlonglong(times.processorMs),
                    qlonglong(goalMs), time < goalMs ? "" : "  MISSED");
        std::fflush(stdout);
    }
    std::printf("slowest notice within the limits: %lld ms (goal < %lld ms)\n", qlonglong(slowest),
                qlonglong(goalMs));
    return slowest < goalMs ? 0 : 1;
}
