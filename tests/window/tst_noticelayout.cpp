// The notice's layout process, driven as the window drives it: ordinary
// notices are laid out, and every notice that froze, crashed or bloated the
// notice view in the past is refused within the budget, its process ended,
// or laid out within it, while this side neither waits for it nor grows; a
// layout still running ends with the launcher. The test program is its
// own layout process, as the launcher is; with KYV_TEST_LAYOUT_FAULT set it
// stands in for a layout process that hangs or crashes.

#include "noticelayout.h"
#include "testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

const QString timeAbove = QStringLiteral("layout time above");
const QString memoryAbove = QStringLiteral("layout memory above");

QString repeated(const char *text, int times)
{
    return QString::fromUtf8(text).repeated(times);
}

QString newsTable(int items)
{
    QString rows;
    for (int item = 1; item <= items; ++item) {
        rows += QStringLiteral("<tr><td><b>%1.12.2026</b></td><td><a href=\"https://morvale.test/news/%1\">"
                               "Neuigkeit %1</a></td><td><font color=\"#c00000\">Wartung ab 18 Uhr</font>"
                               "</td></tr>\n")
                    .arg(item);
    }
    return QStringLiteral("<h2>Neuigkeiten &ndash; &Uuml;bersicht</h2><table border=\"1\" width=\"100%\">")
        + rows + QStringLiteral("</table>");
}

// About 1 MiB of the text, as the download lets a notice be.
QString mebibyteOf(const char *text)
{
    const QString piece = QString::fromUtf8(text);
    return piece.repeated(1024 * 1024 / piece.toUtf8().size());
}

} // namespace

class NoticeLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void laidOutOrRefused_data();
    void laidOutOrRefused();
    void pastShapesNeverHoldUpTheLauncher();
    void layoutProcessEndsWithTheLauncher();
};

void NoticeLayoutTest::laidOutOrRefused_data()
{
    QTest::addColumn<QString>("notice");
    // How the layout process stands in for a faulty one; empty for none.
    QTest::addColumn<QByteArray>("fault");
    // The failures it may end with; empty when it is laid out.
    QTest::addColumn<QStringList>("failures");

    const QStringList time{timeAbove};
    const QStringList timeOrMemory{timeAbove, memoryAbove};
    // Nesting this deep may also run the layout out of stack, a crash of
    // that process.
    const QStringList timeOrCrash{timeAbove, QStringLiteral("layout ended by signal")};

    QTest::newRow("a plain notice") << "<h1>Willkommen</h1><p>Die Server sind <b>online</b>.</p>" << QByteArray()
                                    << QStringList();
    QTest::newRow("a table of news items") << newsTable(200) << QByteArray() << QStringList();
    QTest::newRow("pictures and style rules")
        << "<style>p{color:#c00000}</style><p>Bilder</p>" + repeated("<img src=\"x.png\" width=40 height=40>", 100)
        << QByteArray() << QStringList();

    // Each of these froze, crashed or bloated a start in the past.
    QTest::newRow("two tall margins")
        << "<p style=\"margin-top:12000000px\">a</p><p style=\"margin-top:12000000px\">b</p>" << QByteArray() << time;
    QTest::newRow("stray end tags in a style sheet")
        << "<style>" + repeated("p{color:red}</p></td></li>", 6000) + "</style><p>Text</p>" << QByteArray()
        << timeOrMemory;
    QTest::newRow("3000 nested tables") << repeated("<table><tr><td>", 3000) + "Mitte" << QByteArray()
                                         << timeOrCrash;
    QTest::newRow("20000 nested lists") << repeated("<ul><li>", 20000) + "Mitte" << QByteArray() << timeOrCrash;
    QTest::newRow("cells spanning a grid of billions")
        << "<table>" + repeated("<tr><td colspan=100000 rowspan=100000>x</td></tr>", 2000) + "</table>"
        << QByteArray() << QStringList{memoryAbove};
    QTest::newRow("paragraphs of one letter") << repeated("<p>x", 200000) << QByteArray() << time;
    QTest::newRow("a link left open around many changes of look")
        << "<a href=\"https://morvale.test/" + repeated("\xe2\x82\xac", 2000) + "\">"
               + repeated("<b>a</b><i>b</i><font color=red>c</font>", 20000)
        << QByteArray() << timeOrMemory;
    QTest::newRow("paragraph separators and non-characters in a list item")
        << "<ul><li>" + repeated("a\xe2\x80\xa9" "b\xef\xb7\x90" "c\xef\xb7\x91" "d&#x2029;", 5000) + "</li></ul>"
        << QByteArray() << time;
    QTest::newRow("Hebrew and Arabic alternating with digits")
        << mebibyteOf("\xd7\x90 1 \xd8\xa7 2 ") << QByteArray() << time;
    QTest::newRow("999 combining accents on every letter")
        << QString(QStringLiteral("a") + QString(999, QChar(0x0301)) + QLatin1Char(' ')).repeated(500)
        << QByteArray() << time;

    // The layout process itself at fault: this side ends it or sees it end.
    QTest::newRow("a layout process that hangs") << "<p>Text</p>" << QByteArray("hang")
                                                 << QStringList{QStringLiteral("layout time above %1 ms")
                                                                    .arg(NoticeLayout::wallClockLimitMs)};
    QTest::newRow("a layout process that crashes")
        << "<p>Text</p>" << QByteArray("crash")
        << QStringList{QStringLiteral("layout ended by signal %1").arg(SIGABRT)};
}

void NoticeLayoutTest::laidOutOrRefused()
{
    QFETCH(QString, notice);
    QFETCH(QByteArray, fault);
    QFETCH(QStringList, failures);

    qputenv("KYV_TEST_LAYOUT_FAULT", fault);
    const bool peakMeasured = TestSupport::resetPeakResidentSize();
    const qint64 residentKiB = TestSupport::processStatusKiB("VmRSS");

    NoticeLayout layout(notice, QSize(311, 391));
    QSignalSpy finished(&layout, &NoticeLayout::finished);
    // This side's event loop runs on while the process lays out.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, [&] {
        longestGapMs = qMax(longestGapMs, sinceTick.restart());
    });
    ticks.start(10);
    sinceTick.start();
    layout.start();
    // Room for a machine under load beyond the time the process may take.
    QVERIFY(finished.wait(NoticeLayout::wallClockLimitMs + 5000));
    ticks.stop();
    qunsetenv("KYV_TEST_LAYOUT_FAULT");

    QCOMPARE(finished.count(), 1);
    QVERIFY2(layout.isLaidOut() == failures.isEmpty(), qPrintable(layout.failure()));
    const bool expectedFailure = failures.isEmpty()
        || std::any_of(failures.cbegin(), failures.cend(),
                       [&](const QString &failure) { return layout.failure().startsWith(failure); });
    QVERIFY2(expectedFailure, qPrintable(layout.failure()));
    qInfo("%s after %lld ms", layout.isLaidOut() ? "laid out" : qPrintable(layout.failure()), layout.elapsedMs());
    QVERIFY2(longestGapMs < 500, qPrintable(QString::number(longestGapMs)));
    const qint64 addedKiB = TestSupport::processStatusKiB("VmHWM") - residentKiB;
    QVERIFY2(!peakMeasured || addedKiB < 64 * 1024, qPrintable(QString::number(addedKiB)));
}

// Every other shape that froze the notice view in an earlier round: laid
// out or refused, each verdict comes within the time a layout process may
// run, and this side stays responsive and small. Four at a time, as the
// verdict, not its time, is what matters here.
void NoticeLayoutTest::pastShapesNeverHoldUpTheLauncher()
{
    const QList<std::pair<const char *, QString>> shapes = {
        {"1 MiB of short paragraphs, never closed", mebibyteOf("<p>Wartung heute ab 18 Uhr\n")},
        {"news items that leave their table open",
         repeated("<table><tr><td>Wartung heute ab 18 Uhr</td></tr>", 1000)},
        {"selector lists, many declarations, braces as entities",
         "<style>" + repeated("p,p,p,p,p,p,p,p &#123;color:red;margin:1px;padding:2px&#125;", 4000)
             + "</style><p>Text</p>"},
        {"tall pictures", "<p>Bilder</p>" + repeated("<img width=10 height=100000>", 100)},
        {"pictures with only a width", "<p>Bilder</p>" + repeated("<img src=\"x.png\" width=100000>", 84)},
        {"the launcher's picture under many names",
         [] {
             QString pictures = QStringLiteral("<p>Bilder</p>");
             for (int i = 0; i < 1000; ++i)
                 pictures += QStringLiteral("<img src=\"qrc:/images/ressources/background.jpg?%1\">").arg(i);
             return pictures;
         }()},
        {"ampersands without an end", "<p>" + repeated("& ", 400000)},
        {"fonts without a colour, never closed", "<font color=red>" + repeated("<p><font face=x>x", 100000)},
        {"a tag of a million attributes", "<p " + repeated("a ", 500000) + ">Text"},
        {"wide spans", "<table>" + repeated("<tr><td colspan=40000>x</td></tr>", 100) + "</table>"},
        {"an unknown font family on every span",
         repeated("<span style=\"font-family:F1\"><font face=\"F2\">Wort </font></span>", 5000)},
        {"floating pictures", repeated("<img style=\"float:left\" width=300 height=300 src=\"a.png\">Text ", 3000)},
        {"nobr and tabs on one line", "<nobr>" + repeated("Wort\t", 50000) + "</nobr>"},
        {"raw no-break spaces join one word", "<p>" + repeated("ab\xc2\xa0", 20000) + "</p>"},
        {"writing systems alternating in one line", "<p>" + repeated("a \xd7\x90 \xd8\xa7 \xe4\xb8\xad ", 5000)},
        {"looks changing at every letter", ("<p>" + repeated("<b>a</b> <i>b</i> ", 100) + "</p>").repeated(600)},
        {"an empty row on every line of a wide table",
         "<table><tr>" + repeated("<th>x</th>", 30) + "</tr>" + repeated("<tr></tr>", 2000) + "</table>"},
        {"100000 nested blocks", repeated("<div>", 100000) + "Mitte"},
        {"a word of 600 KB", "<p>" + QString(600 * 1024, QLatin1Char('a'))},
        {"headings of one letter", repeated("<h1>x</h1>", 100000)},
        {"50000 line breaks in one paragraph", repeated("x<br>", 50000)},
        {"text in narrow cells",
         "<table><tr>" + repeated("<td>wwwwwwwwwwwwwwwwwwww</td>", 32) + "</tr></table>"
             + repeated("<table><tr><td>wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww</td></tr></table>", 3000)},
    };

    const bool peakMeasured = TestSupport::resetPeakResidentSize();
    const qint64 residentKiB = TestSupport::processStatusKiB("VmRSS");
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, [&] { longestGapMs = qMax(longestGapMs, sinceTick.restart()); });
    ticks.start(10);
    sinceTick.start();

    std::vector<std::unique_ptr<NoticeLayout>> layouts;
    for (const auto &shape : shapes)
        layouts.push_back(std::make_unique<NoticeLayout>(shape.second, QSize(311, 391)));
    constexpr int atATime = 4;
    for (std::size_t first = 0; first < layouts.size(); first += atATime) {
        const std::size_t end = qMin(layouts.size(), first + atATime);
        int pending = int(end - first);
        for (std::size_t index = first; index < end; ++index) {
            connect(layouts[index].get(), &NoticeLayout::finished, this, [&pending] { --pending; });
            layouts[index]->start();
        }
        QVERIFY(QTest::qWaitFor([&pending] { return pending == 0; }, NoticeLayout::wallClockLimitMs + 5000));
    }
    ticks.stop();

    for (std::size_t index = 0; index < layouts.size(); ++index) {
        const NoticeLayout &layout = *layouts[index];
        qInfo("%s: %s after %lld ms", shapes[int(index)].first,
              layout.isLaidOut() ? "laid out" : qPrintable(layout.failure()), layout.elapsedMs());
        QVERIFY2(layout.isLaidOut() || layout.failure().startsWith(QLatin1String("layout ")),
                 qPrintable(layout.failure()));
        QVERIFY2(layout.elapsedMs() < NoticeLayout::wallClockLimitMs + 1000, shapes[int(index)].first);
    }
    QVERIFY2(longestGapMs < 500, qPrintable(QString::number(longestGapMs)));
    const qint64 addedKiB = TestSupport::processStatusKiB("VmHWM") - residentKiB;
    QVERIFY2(!peakMeasured || addedKiB < 64 * 1024, qPrintable(QString::number(addedKiB)));
}

// The launcher quitting, at a hand-over for instance, ends a layout still
// running: no process of the executable stays behind it.
void NoticeLayoutTest::layoutProcessEndsWithTheLauncher()
{
    const QString children = QStringLiteral("/proc/self/task/%1/children").arg(gettid());
    qputenv("KYV_TEST_LAYOUT_FAULT", "hang");
    {
        NoticeLayout layout(QStringLiteral("<p>Text</p>"), QSize(311, 391));
        layout.start();
        qunsetenv("KYV_TEST_LAYOUT_FAULT");
        QTRY_VERIFY(!TestSupport::readFile(children).trimmed().isEmpty());
    }
    QCOMPARE(TestSupport::readFile(children).trimmed(), QByteArray());
}

int main(int argc, char *argv[])
{
    if (NoticeLayout::isLayoutRun(argc, argv)) {
        const QByteArray fault = qgetenv("KYV_TEST_LAYOUT_FAULT");
        if (fault == "hang") {
            for (;;)
                pause();
        }
        if (fault == "crash")
            std::abort();
        return NoticeLayout::runLayout(argc, argv);
    }
    QApplication app(argc, argv);
    NoticeLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_noticelayout.moc"
