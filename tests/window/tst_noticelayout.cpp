// The notice's layout process, driven as the window drives it: ordinary
// notices are laid out, and every notice that froze, crashed or bloated the
// notice view in the past is refused within the budget, its process ended,
// while this side neither waits for it nor grows. The test program is its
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
