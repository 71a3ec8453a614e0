// Times notices through the launcher's notice layout process (NoticeLayout),
// as the launcher runs it: the time from its start to its verdict, laid out
// within the budget or not, and, for what it laid out, the launcher's own
// view of the notice. Two parts:
//  - the worst shapes, each as large as 1 MiB lets it be: those that froze,
//    crashed or bloated a start in the past, and the costliest plain ones;
//  - generated notices: random mixtures of the rich text Qt knows (tags,
//    attributes of small and absurd values, style rules, entities, unclosed
//    and stray tags, deep nesting, pictures, mixed writing systems), a few
//    layout processes at a time.
// It prints each shape's verdict and times, every verdict that came later
// than the process may run, the slowest view of a notice laid out, and the
// peak memory of this process and of the largest layout process.
//   kyv_bench_notice [ROUNDS [NOTICES [SEED]]]   defaults 3, 1000, 1
//   KYV_BENCH_DUMP=N    writes generated notice N-1 into notice-<N-1>.html

#include "noticebrowser.h"
#include "noticelayout.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTextDocument>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The cap on a notice. mebibyteOf counts it in UTF-8 bytes, while NoticeGenerator counts it in
// UTF-16 code units.
constexpr qsizetype maxNoticeSize = 1024 * 1024;
// Layout processes at a time for the generated notices.
constexpr int parallelLayouts = 4;
// A verdict later than this held something up.
constexpr qint64 verdictBoundMs = NoticeLayout::wallClockLimitMs + 500;

// A notice made of an optional head written once, followed by the piece repeated. Table shapes put
// "<table>" in the head so that the repeated rows all land in one table.
struct Shape
{
    const char *name;
    QString piece; // repeated up to 1 MiB
    QString head = QString();
};

// The shape's piece repeated after its head as often as 1 MiB lets it be.
QString mebibyteOf(const Shape &shape)
{
    const qsizetype pieceBytes = shape.piece.toUtf8().size();
    const qsizetype room = maxNoticeSize - shape.head.toUtf8().size();
    // The count comes from UTF-8 sizes, and at least one piece is kept even when the head fills
    // the room. For example, "a" with 999 U+0301 and a space is 2000 bytes, so 1048576 / 2000
    // gives 524 copies, or 1048000 bytes.
    return shape.head + shape.piece.repeated(qMax<qsizetype>(1, room / pieceBytes));
}

// viewMs stays -1 unless timeView ran, which it does only for a notice that was laid out. failure
// holds the layout's failure text, which printVerdict shows in place of "laid out".
struct Verdict
{
    bool laidOut = false;
    QString failure;
    qint64 verdictMs = 0;
    qint64 viewMs = -1; // the launcher's own view, when laid out
    qreal height = 0;
};

// The launcher's view given a notice that its layout process laid out.
void timeView(const QString &notice, Verdict &verdict)
{
    NoticeBrowser view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    // This is the same 311 by 391 size the layout processes get in layOut, so both lay the notice
    // out at one width.
    view.resize(311, 391);
    QElapsedTimer timer;
    timer.start();
    view.showNotice(notice);
    // The height is read straight after showNotice. processEvents then runs the work that queued,
    // so viewMs covers it too.
    verdict.height = view.document()->documentLayout()->documentSize().height();
    QCoreApplication::processEvents();
    verdict.viewMs = timer.elapsed();
}

// Runs the notices through layout processes, `parallel` at a time, and
// hands each verdict on in the notices' order of ending.
void layOut(const QList<QString> &notices, int parallel, const std::function<void(int, Verdict)> &done)
{
    // The lambdas capture these locals by reference. That holds up because loop.exec() keeps this
    // frame alive until every layout process has finished.
    QEventLoop loop;
    int next = 0;
    int running = 0;
    std::function<void()> startNext = [&] {
        while (running < parallel && next < notices.size()) {
            const int index = next++;
            auto *layout = new NoticeLayout(notices[index], QSize(311, 391));
            QObject::connect(layout, &NoticeLayout::finished, &loop, [&, layout, index] {
                // The verdict is copied out before deleteLater, because the layout object may go
                // once control returns to the event loop.
                Verdict verdict{layout->isLaidOut(), layout->failure(), layout->elapsedMs()};
                layout->deleteLater();
                --running;
                // done runs before startNext, so it may do slow work, such as timeView, while one
                // slot stands free.
                done(index, verdict);
                startNext();
                // The loop quits only when no process is running and none is left to start.
                if (running == 0 && next == notices.size())
                    loop.quit();
            });
            ++running;
            layout->start();
        }
    };
    startNext();
    // With no notices nothing starts and no finished signal would ever quit the loop, so exec is
    // skipped.
    if (running > 0)
        loop.exec();
}

qint64 peakResidentMiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    // On Linux ru_maxrss is in KiB, so this gives whole MiB. For RUSAGE_CHILDREN it is the largest
    // of the waited-for children, not their sum.
    return usage.ru_maxrss / 1024;
}

QList<Shape> worstShapes()
{
    const QString paragraph = QStringLiteral("<p>Heute ab 18 Uhr Wartung, danach wieder online.</p>");
    // Each entry is repeated to 1 MiB by mebibyteOf. For example, "rows of 32 columns" has a
    // 452-byte row after a 7-byte head, so it repeats 2319 times. The euro signs in the open
    // link's head cost 3 bytes each in UTF-8.
    return {
        // Plain notices, the costliest kinds.
        {"plain paragraphs", paragraph},
        {"paragraphs of ten letters", QStringLiteral("<p>Wartung 18</p>")},
        {"paragraphs of one letter, never closed", QStringLiteral("<p>x")},
        {"headings of one letter", QStringLiteral("<h1>x</h1>")},
        {"lines of one letter", QStringLiteral("x<br>")},
        {"news items that leave their table open", QStringLiteral("<table><tr><td>Neu: Wartung ab 18 Uhr</td></tr>")},
        {"a table of news items", QStringLiteral("<tr><td><b>1.12.</b></td><td><a href=\"https://morvale.test/n\">"
                                                 "Neuigkeit</a></td><td>Wartung</td></tr>"),
         QStringLiteral("<table border=1>")},
        {"rows of 32 columns", QStringLiteral("<tr>") + QStringLiteral("<td>ab cd</td>").repeated(32),
         QStringLiteral("<table>")},
        {"lists of 200 items", QStringLiteral("<ol>") + QStringLiteral("<li>Punkt</li>").repeated(200)
                                   + QStringLiteral("</ol>")},
        {"one long word", QStringLiteral("a")},
        {"no-break spaces between words", QStringLiteral("ab&nbsp;")},
        {"looks changing at every letter", QStringLiteral("<b>a</b><i>b</i><font color=red>c</font>")},
        // What froze, crashed or bloated a start in the past.
        {"tables nested deep", QStringLiteral("<table><tr><td>")},
        {"lists nested deep", QStringLiteral("<ul><li>")},
        {"cells spanning rows", QStringLiteral("<tr><td colspan=8 rowspan=8>x</td></tr>"), QStringLiteral("<table>")},
        {"cells spanning a grid of billions", QStringLiteral("<tr><td colspan=100000 rowspan=100000>x</td></tr>"),
         QStringLiteral("<table>")},
        {"an empty row on every line of a wide table", QStringLiteral("<tr></tr>"),
         QStringLiteral("<table><tr>") + QStringLiteral("<th>x</th>").repeated(30) + QStringLiteral("</tr>")},
        {"stray end tags in a style sheet", QStringLiteral("p{color:red}</p></td></li>"), QStringLiteral("<style>")},
        {"two tall margins", QStringLiteral("<p style=\"margin-top:12000000px\">a</p>")},
        {"tall pictures", QStringLiteral("<img width=10 height=100000>")},
        {"a link left open around many changes of look",
         QStringLiteral("<b>a</b><i>b</i><font color=red>c</font>"),
         QStringLiteral("<a href=\"https://morvale.test/") + QString(2000, QChar(0x20ac)) + QStringLiteral("\">")},
        {"paragraph separators in a list item", QStringLiteral("a\u2029b\ufdd0c\ufdd1d&#x2029;"),
         QStringLiteral("<ul><li>")},
        {"paragraph separators outside lists", QStringLiteral("a\u2029")},
        {"writing systems alternating in one line", QStringLiteral("a \u05d0 \u0627 \u4e2d "), QStringLiteral("<p>")},
        {"Hebrew and Arabic alternating with digits", QStringLiteral("\u05d0 1 \u0627 2 ")},
        {"999 combining accents on every letter", QStringLiteral("a") + QString(999, QChar(0x0301))
                                                      + QLatin1Char(' ')},
    };
}

// One random notice of the rich text Qt knows, most of it allowed or not.
class NoticeGenerator
{
public:
    // With a fixed seed the generator yields the same sequence of notices on every run, so a seed
    // printed with a late notice can be run again.
    explicit NoticeGenerator(quint32 seed) : m_random(seed) {}

    QString notice()
    {
        QString html;
        // Mostly small notices, now and then up to 1 MiB.
        const int pieces = 1 << m_random.bounded(4, 17);
        while (html.size() < pieces * 8 && html.size() < maxNoticeSize)
            html += piece();
        // The loop stops only after a piece has been added, so the last piece can overshoot.
        // left() still cuts anything past maxNoticeSize.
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
        // The value is chosen by the kind of attribute. The result starts with a space, so it can
        // follow a tag name or a previous attribute as it is.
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
        // Only the two resource links hold %1. Every other link comes back unchanged.
        return QString::fromLatin1(pick(links)).replace(QLatin1String("%1"), QString::number(m_random.bounded(100000)));
    }

    QString styleDeclarations()
    {
        static const char *properties[] = {"margin-top", "margin-left", "padding", "width", "height", "font-size",
                                           "line-height", "text-indent", "font-family", "float", "white-space",
                                           "border-width", "letter-spacing", "word-spacing"};
        QString style;
        // Gives 1 to 5 declarations. Each number gets "px" after it whatever its form, so "50%px"
        // and "1e9px" occur too.
        for (int i = m_random.bounded(1, 6); i > 0; --i)
            style += QLatin1String(pick(properties)) + QLatin1Char(':') + number() + QStringLiteral("px;");
        return style;
    }

    QString styleSheet()
    {
        QString rules;
        // Gives 1 to 199 rules. About a third have a repeated selector list, a third open with the
        // entity in place of the brace, and a quarter are followed by stray end tags inside the
        // style element.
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
        // Decoded as UTF-8, since several entries hold non-ASCII characters.
        return QString::fromUtf8(pick(texts));
    }

    QString piece()
    {
        static const char *tags[] = {"p", "div", "table", "tr", "td", "th", "ul", "ol", "li", "b", "i", "u",
                                     "font", "span", "a", "img", "h1", "h3", "br", "hr", "pre", "nobr",
                                     "blockquote", "center", "sub", "sup", "big", "small", "code", "tt", "s",
                                     "dl", "dt", "dd", "thead", "tbody", "caption", "q", "cite", "em", "strong",
                                     "body", "html", "head", "title", "meta", "script", "xyz"};
        // Out of ten cases: three give text and one a stray end tag. One gives a picture, or once
        // in 50 a style sheet instead. One gives deep nesting, and four give an opening tag with 0
        // to 2 attributes followed by text.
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
            // The exponent is 1 to 9, so 2 to 512 copies of the opening tag, none of them ever
            // closed.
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

void printVerdict(const char *name, qsizetype bytes, const Verdict &verdict)
{
    const QString outcome = verdict.laidOut ? QStringLiteral("laid out") : verdict.failure;
    std::printf("%-46s %7lld bytes %-28s %5lld ms", name, qlonglong(bytes), qPrintable(outcome),
                qlonglong(verdict.verdictMs));
    if (verdict.viewMs >= 0)
        std::printf(" (view %4lld ms, height %8.0f px)", qlonglong(verdict.viewMs), verdict.height);
    // A verdict is late once it reaches verdictBoundMs, equal to it included.
    std::printf("%s\n", verdict.verdictMs < verdictBoundMs ? "" : "  LATE");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // This check comes before QApplication is made. A run that isLayoutRun recognises goes
    // straight to runLayout and ends with its result.
    if (NoticeLayout::isLayoutRun(argc, argv))
        return NoticeLayout::runLayout(argc, argv);
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number. The rounds are then raised to 1, and the notices
    // stay at 0, which skips layOut.
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const int notices = argc > 2 ? qMax(0, atoi(argv[2])) : 1000;
    const quint32 seed = argc > 3 ? quint32(atoi(argv[3])) : 1;
    // An unset variable reads as 0, so the index is -1 and matches no notice. KYV_BENCH_DUMP=1
    // writes notice 0 to notice-0.html.
    const int dumpIndex = qEnvironmentVariableIntValue("KYV_BENCH_DUMP") - 1;

    std::printf("budget: %d ms of processor time, %lld MiB; a layout process runs %d ms at the most\n",
                NoticeLayout::budgetMs, NoticeLayout::memoryBudgetMiB, NoticeLayout::wallClockLimitMs);
    qint64 slowestVerdict = 0;
    qint64 slowestView = 0;
    for (const Shape &shape : worstShapes()) {
        const QString notice = mebibyteOf(shape);
        Verdict worst;
        for (int round = 0; round < rounds; ++round) {
            // Each shape runs alone in its own layOut, one round after another. Round 0 is always
            // kept, so worst starts from a real verdict before slower ones replace it.
            layOut({notice}, 1, [&](int, Verdict verdict) {
                if (verdict.laidOut)
                    timeView(notice, verdict);
                if (round == 0 || verdict.verdictMs > worst.verdictMs)
                    worst = verdict;
            });
        }
        slowestVerdict = qMax(slowestVerdict, worst.verdictMs);
        // A worst verdict that was not laid out has viewMs -1, which leaves the running maximum,
        // started at 0, untouched.
        slowestView = qMax(slowestView, worst.viewMs);
        printVerdict(shape.name, notice.toUtf8().size(), worst);
    }

    NoticeGenerator generator(seed);
    QList<QString> generated;
    for (int index = 0; index < notices; ++index) {
        generated.append(generator.notice());
        if (index == dumpIndex) {
            QFile dump(QStringLiteral("notice-%1.html").arg(index));
            if (dump.open(QIODevice::WriteOnly))
                dump.write(generated.last().toUtf8());
        }
    }
    int laidOut = 0;
    int late = 0;
    QMap<QString, int> failures;
    Verdict slowestGenerated;
    int slowestIndex = -1;
    QElapsedTimer all;
    all.start();
    QList<Verdict> verdicts(generated.size());
    // Verdicts arrive in the order the processes end, so they are stored by index to keep each
    // beside its notice.
    layOut(generated, parallelLayouts, [&](int index, Verdict verdict) { verdicts[index] = verdict; });
    const qint64 allMs = all.elapsed();
    // The views after all layout processes, so that none waits for one.
    for (int index = 0; index < generated.size(); ++index) {
        Verdict &verdict = verdicts[index];
        if (verdict.laidOut) {
            ++laidOut;
            timeView(generated[index], verdict);
            slowestView = qMax(slowestView, verdict.viewMs);
        } else {
            // Refusals are grouped by the first two space-separated words of the failure text.
            ++failures[verdict.failure.section(QLatin1Char(' '), 0, 1)];
        }
        if (verdict.verdictMs >= verdictBoundMs) {
            ++late;
            std::printf("generated notice %d (seed %u): ", index, seed);
            printVerdict("", generated[index].toUtf8().size(), verdict);
        }
        // slowestGenerated starts with viewMs -1, so the first notice laid out is always taken.
        if (verdict.laidOut && verdict.viewMs > slowestGenerated.viewMs) {
            slowestGenerated = verdict;
            slowestIndex = index;
        }
        slowestVerdict = qMax(slowestVerdict, verdict.verdictMs);
    }
    QStringList refusals;
    for (auto failure = failures.cbegin(); failure != failures.cend(); ++failure)
        refusals.append(QStringLiteral("%1 %2").arg(failure.value()).arg(failure.key()));
    std::printf("generated notices: %d in %lld s, %d at a time: laid out %d, refused %d (%s), late %d\n", notices,
                qlonglong(allMs / 1000), parallelLayouts, laidOut, notices - laidOut,
                qPrintable(refusals.join(QStringLiteral(", "))), late);
    if (slowestIndex >= 0)
        std::printf("slowest view of a generated notice laid out: number %d, %lld bytes, %lld ms (layout process "
                    "%lld ms, height %.0f px)\n",
                    slowestIndex, qlonglong(generated[slowestIndex].toUtf8().size()), qlonglong(slowestGenerated.viewMs),
                    qlonglong(slowestGenerated.verdictMs), slowestGenerated.height);
    std::printf("slowest verdict: %lld ms; slowest view of a notice laid out: %lld ms\n", qlonglong(slowestVerdict),
                qlonglong(slowestView));
    // RUSAGE_CHILDREN is read only now, when every layout process has ended and been counted.
    std::printf("peak resident memory: this process %lld MiB, the largest layout process %lld MiB\n",
                peakResidentMiB(RUSAGE_SELF), peakResidentMiB(RUSAGE_CHILDREN));
    // Only late generated notices decide the exit code; shapes marked LATE do not.
    return late == 0 ? 0 : 1;
}
