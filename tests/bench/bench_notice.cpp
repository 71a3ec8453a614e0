// Times notices in the launcher's notice view, each through the launcher's
// own decision first (NoticeCheck): what it refuses is never shown, what it
// lets through is shown in its allowed form. Two parts:
//  - the worst shapes that the limits still let through, each as large as
//    the limits and 1 MiB let it be;
//  - generated notices: random mixtures of the rich text Qt knows (tags,
//    attributes of small and absurd values, style rules, entities, unclosed
//    and stray tags, deep nesting, pictures, mixed writing systems).
// It prints the time from the decision until the view is laid out and
// shown, the slowest notice shown, every notice over the budget, and the
// peak memory. The budget is a second, or, on a machine so busy that the
// notice every launcher must show (1 MiB of paragraphs of ten letters) takes
// longer, a quarter more than that notice.
//   kyv_bench_notice [ROUNDS [NOTICES [SEED]]]   defaults 3, 3000, 1
//   KYV_BENCH_DUMP=N    writes generated notice N-1 and its allowed form
//                       into notice-<N-1>.html

#include "noticebrowser.h"
#include "noticecheck.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextDocument>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr qsizetype maxNoticeSize = 1024 * 1024;
constexpr qint64 budgetMs = 1000;
qint64 effectiveBudgetMs = budgetMs;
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

bool isShown(const QString &notice)
{
    return notice.toUtf8().size() <= maxNoticeSize && NoticeCheck(notice).isCheapToShow();
}

// The largest notice of the shape that the check lets through.
QString atTheLimit(const Shape &shape)
{
    int low = 1;
    int high = 2;
    while (isShown(shape.notice(high)) && high < (1 << 24)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (isShown(shape.notice(middle)) ? low : high) = middle;
    }
    return shape.notice(low);
}

struct Times
{
    qint64 wallMs = 0;
    qint64 processorMs = 0;
    qreal height = 0;
};

qint64 threadProcessorMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The decision and the view, as the launcher runs them.
Times showTime(const QString &notice)
{
    NoticeBrowser view;
    view.setGeometry(30, 200, 311, 391);
    QElapsedTimer timer;
    timer.start();
    const qint64 processorStart = threadProcessorMs();
    const QString allowed = NoticeCheck(notice).allowedHtml();
    view.setHtml(allowed);
    view.show();
    const qreal height = view.document()->documentLayout()->documentSize().height();
    QCoreApplication::processEvents();
    return {timer.elapsed(), threadProcessorMs() - processorStart, height};
}

qint64 peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QList<Shape> worstShapes()
{
    const QString cell = QStringLiteral("<table><tr><td>");
    const QString cellEnd = QStringLiteral("</td></tr></table>");
    const QString row = QStringLiteral("<tr><td>") + paragraph + QStringLiteral("</td></tr>");
    const QString word = QString(NoticeCheck::maxWordLength, QLatin1Char('a'));
    const QString shortWord = QString(100, QLatin1Char('a'));
    return {
        {"tables nested at the limit, full of rows",
         [=](int count) {
             return nested(cell, cellEnd, NoticeCheck::maxTableDepth - 1,
                           QStringLiteral("<table>") + row.repeated(count) + QStringLiteral("</table>"));
         }},
        {"news items that leave their table open",
         [](int count) {
             return QStringLiteral("<table><tr><td>Neu: Wartung heute ab 18 Uhr</td></tr>").repeated(count);
         }},
        {"rows of the most columns",
         [](int count) {
             return QStringLiteral("<table>")
                 + (QStringLiteral("<tr>") + QStringLiteral("<td>ab cd</td>").repeated(NoticeCheck::maxColumns))
                       .repeated(count);
         }},
        {"cells of the widest span",
         [](int count) {
             return QStringLiteral("<table>")
                 + QStringLiteral("<tr><td colspan=%1 rowspan=%1>x</td></tr>").arg(NoticeCheck::maxSpan).repeated(count);
         }},
        {"long words in narrow cells",
         [=](int count) {
             return nested(cell, cellEnd, NoticeCheck::maxTableDepth - 1,
                           QStringLiteral("<table><tr>")
                               + (QStringLiteral("<td><h1>") + shortWord + QStringLiteral("</h1></td>"))
                                     .repeated(NoticeCheck::maxColumns)
                               + QStringLiteral("</tr></table>"))
                 .repeated(count);
         }},
        {"lists nested at the limit, repeated",
         [](int count) {
             return nested(QStringLiteral("<ul><li>Punkt"), QStringLiteral("</li></ul>"), NoticeCheck::maxListDepth,
                           QString())
                 .repeated(count);
         }},
        {"lists of the most items, repeated",
         [](int count) {
             return (QStringLiteral("<ol>") + QStringLiteral("<li>Punkt</li>").repeated(NoticeCheck::maxListItems)
                     + QStringLiteral("</ol>"))
                 .repeated(count);
         }},
        {"plain paragraphs", [](int count) { return paragraph.repeated(count); }},
        {"paragraphs of ten letters", [](int count) { return QStringLiteral("<p>Wartung 18</p>").repeated(count); }},
        {"paragraphs of one letter, never closed", [](int count) { return QStringLiteral("<p>x").repeated(count); }},
        {"headings of one letter", [](int count) { return QStringLiteral("<h1>x</h1>").repeated(count); }},
        {"lines of one letter", [](int count) { return QStringLiteral("x<br>").repeated(count); }},
        {"words of the longest length",
         [=](int count) { return (QStringLiteral("<p>") + word + QStringLiteral("</p>")).repeated(count); }},
        {"no-break spaces between words",
         [](int count) { return (QStringLiteral("<p>") + QStringLiteral("ab&nbsp;").repeated(300) + QStringLiteral("</p>")).repeated(count); }},
        {"paragraphs of the longest length",
         [](int count) {
             return (QStringLiteral("<p>") + QStringLiteral("ab ").repeated(NoticeCheck::maxParagraphLength / 3)
                     + QStringLiteral("</p>"))
                 .repeated(count);
         }},
        {"writing systems alternating in one line",
         [](int count) {
             return (QStringLiteral("<p>")
                     + QStringLiteral("a \u05d0 ").repeated(NoticeCheck::maxScriptChanges / 2)
                     + QStringLiteral("</p>"))
                 .repeated(count);
         }},
        {"looks changing at every letter",
         [](int count) {
             return (QStringLiteral("<p>") + QStringLiteral("<b>a</b><i>b</i><font color=red>c</font>").repeated(300)
                     + QStringLiteral("</p>"))
                 .repeated(count);
         }},
    };
}

// One random notice of the rich text Qt knows, most of it allowed or not.
class NoticeGenerator
{
public:
    explicit NoticeGenerator(quint32 seed) : m_random(seed) {}

    QString notice()
    {
        QString html;
        // Mostly small notices, now and then up to 1 MiB.
        const int pieces = 1 << m_random.bounded(4, 17);
        while (html.size() < pieces * 8 && html.size() < maxNoticeSize)
            html += piece();
        return html.left(maxNoticeSize);
    }

private:
    template<typename T, std::size_t N>
    const T &pick(const T (&items)[N]) { return items[m_random.bounded(int(N))]; }

    QString number()
    {
        static const char *numbers[] = {"0", "1", "2", "8", "40", "100", "12000000", "100000", "40000",
                                        "-5", "2147483647", "99999999999", "1e9", "50%", "100%"};
        return QLatin1String(pick(numbers));
    }

    QString attribute()
    {
        static const char *names[] = {"width", "height", "colspan", "rowspan", "border", "cellpadding",
                                      "cellspacing", "size", "align", "valign", "color", "face", "bgcolor",
                                      "start", "type", "dir", "class", "id", "name", "href", "src", "style"};
        const QString name = QLatin1String(pick(names));
        QString value;
        if (name == u"style")
            value = styleDeclarations();
        else if (name == u"href" || name == u"src")
            value = link();
        else if (name == u"face")
            value = QStringLiteral("Font%1").arg(m_random.bounded(100000));
        else if (name == u"color" || name == u"bgcolor")
            value = m_random.bounded(2) ? QStringLiteral("#ff8800") : QStringLiteral("notacolour");
        else if (name == u"align" || name == u"valign" || name == u"dir")
            value = QLatin1String(pick({"left", "center", "right", "justify", "top", "rtl", "float"}));
        else
            value = number();
        return QLatin1Char(' ') + name + QStringLiteral("=\"") + value + QLatin1Char('"');
    }

    QString link()
    {
        static const char *links[] = {"https://morvale.test/news", "http://morvale.test/", "ms-settings:",
                                      "search-ms:query=x", "ms-msdt:/id", "smb://host/share", "file:///etc/passwd",
                                      "javascript:alert(1)", "qrc:/images/ressources/background.jpg?%1",
                                      ":/images/ressources/background.jpg?%1", "#anchor", "relative/page.html"};
        return QString::fromLatin1(pick(links)).replace(QLatin1String("%1"), QString::number(m_random.bounded(100000)));
    }

    QString styleDeclarations()
    {
        static const char *properties[] = {"margin-top", "margin-left", "padding", "width", "height", "font-size",
                                           "line-height", "text-indent", "font-family", "float", "white-space",
                                           "border-width", "letter-spacing", "word-spacing"};
        QString style;
        for (int i = m_random.bounded(1, 6); i > 0; --i)
            style += QLatin1String(pick(properties)) + QLatin1Char(':') + number() + QStringLiteral("px;");
        return style;
    }

    QString styleSheet()
    {
        QString rules;
        for (int i = m_random.bounded(1, 200); i > 0; --i) {
            rules += m_random.bounded(3) == 0 ? QStringLiteral("p,p,p,td,li") : QStringLiteral("p");
            rules += m_random.bounded(3) == 0 ? QStringLiteral("&#123;") : QStringLiteral("{");
            rules += styleDeclarations() + QLatin1Char('}');
            if (m_random.bounded(4) == 0)
                rules += QStringLiteral("</p></td>");
        }
        return QStringLiteral("<style>") + rules + QStringLiteral("</style>");
    }

    QString text()
    {
        static const char *texts[] = {"Wartung ", "heute ab 18 Uhr", "Gr&uuml;&szlig;e ", "a&#123;b ",
                                      "&nbsp;&nbsp;", "\u00a0\u00a0x", "\t\t", "a\u05d0b\u0627c\u4e2d",
                                      "&unknown; ", "x", "  ", "&lt;table&gt; ", "\u0301\u0301",
                                      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"};
        return QString::fromUtf8(pick(texts));
    }

    QString piece()
    {
        static const char *tags[] = {"p", "div", "table", "tr", "td", "th", "ul", "ol", "li", "b", "i", "u",
                                     "font", "span", "a", "img", "h1", "h3", "br", "hr", "pre", "nobr",
                                     "blockquote", "center", "sub", "sup", "big", "small", "code", "tt", "s",
                                     "dl", "dt", "dd", "thead", "tbody", "caption", "q", "cite", "em", "strong",
                                     "body", "html", "head", "title", "meta", "script", "xyz"};
        switch (m_random.bounded(10)) {
        case 0:
        case 1:
        case 2:
            return text();
        case 3:
            return QStringLiteral("</") + QLatin1String(pick(tags)) + QLatin1Char('>');
        case 4:
            if (m_random.bounded(50) == 0)
                return styleSheet();
            return QStringLiteral("<img src=\"") + link() + QStringLiteral("\"") + attribute() + QLatin1Char('>');
        case 5: {
            // Deep nesting of one tag.
            const QString tag = QLatin1String(pick(tags));
            const int depth = 1 << m_random.bounded(1, 10);
            return (QLatin1Char('<') + tag + QLatin1Char('>')).repeated(depth) + text();
        }
        default: {
            QString tag = QLatin1Char('<') + QLatin1String(pick(tags));
            for (int i = m_random.bounded(3); i > 0; --i)
                tag += attribute();
            return tag + QLatin1Char('>') + text();
        }
        }
    }

    QRandomGenerator m_random;
};

void printTimes(const char *name, qsizetype bytes, const Times &times)
{
    std::printf("%-44s %7lld bytes %5lld ms (processor %4lld ms, height %8.0f px)%s\n", name, qlonglong(bytes),
                qlonglong(times.wallMs), qlonglong(times.processorMs), times.height,
                times.wallMs < effectiveBudgetMs ? "" : "  OVER BUDGET");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const int notices = argc > 2 ? qMax(0, atoi(argv[2])) : 3000;
    const quint32 seed = argc > 3 ? quint32(atoi(argv[3])) : 1;
    // KYV_BENCH_DUMP=N writes generated notice N and its allowed form into
    // notice-N.html.
    const int dumpIndex = qEnvironmentVariableIntValue("KYV_BENCH_DUMP") - 1;

    Times yardstick;
    const QString mustShow = QStringLiteral("<p>Wartung 18</p>").repeated(maxNoticeSize / 17);
    for (int round = 0; round < rounds; ++round)
        yardstick.wallMs = qMax(yardstick.wallMs, showTime(mustShow).wallMs);
    effectiveBudgetMs = qMax(budgetMs, yardstick.wallMs * 5 / 4);
    std::printf("1 MiB of paragraphs of ten letters: %lld ms; budget %lld ms\n", qlonglong(yardstick.wallMs),
                qlonglong(effectiveBudgetMs));

    qint64 slowest = 0;
    for (const Shape &shape : worstShapes()) {
        const QString notice = atTheLimit(shape);
        Times times;
        for (int round = 0; round < rounds; ++round) {
            const Times measured = showTime(notice);
            times.wallMs = qMax(times.wallMs, measured.wallMs);
            times.processorMs = qMax(times.processorMs, measured.processorMs);
            times.height = measured.height;
        }
        slowest = qMax(slowest, times.wallMs);
        printTimes(shape.name, notice.toUtf8().size(), times);
    }
    std::printf("slowest shape within the limits: %lld ms (budget %lld ms)\n", qlonglong(slowest),
                qlonglong(effectiveBudgetMs));

    NoticeGenerator generator(seed);
    int shown = 0;
    int overBudget = 0;
    Times slowestGenerated;
    qsizetype slowestBytes = 0;
    int slowestIndex = -1;
    for (int index = 0; index < notices; ++index) {
        const QString notice = generator.notice();
        if (index == dumpIndex) {
            QFile dump(QStringLiteral("notice-%1.html").arg(index));
            if (dump.open(QIODevice::WriteOnly))
                dump.write(notice.toUtf8() + "\n----\n" + NoticeCheck(notice).allowedHtml().toUtf8());
        }
        if (!NoticeCheck(notice).isCheapToShow())
            continue;
        ++shown;
        const Times times = showTime(notice);
        if (times.wallMs >= effectiveBudgetMs) {
            ++overBudget;
            std::printf("generated notice %d (seed %u):", index, seed);
            printTimes("", notice.toUtf8().size(), times);
        }
        if (times.wallMs > slowestGenerated.wallMs) {
            slowestGenerated = times;
            slowestBytes = notice.toUtf8().size();
            slowestIndex = index;
        }
    }
    std::printf("generated notices: %d, shown %d, refused %d, over the budget %d\n", notices, shown,
                notices - shown, overBudget);
    std::printf("slowest generated notice shown: number %d, %lld bytes, %lld ms (processor %lld ms, height %.0f px)\n",
                slowestIndex, qlonglong(slowestBytes), qlonglong(slowestGenerated.wallMs),
                qlonglong(slowestGenerated.processorMs), slowestGenerated.height);
    std::printf("peak resident memory: %lld MiB\n", peakResidentMiB());
    slowest = qMax(slowest, slowestGenerated.wallMs);
    return slowest < effectiveBudgetMs ? 0 : 1;
}
