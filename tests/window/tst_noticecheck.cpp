// The notice's way into the view: the rewrite into the allowed rich text,
// and notices of every kind through the launcher's decision and, when shown,
// through the real notice view, each shown in its allowed form or refused
// for the measure expected, and laid out in a bounded time, height and
// memory.

#include "noticebrowser.h"
#include "noticecheck.h"
#include "testsupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTextDocument>

namespace {

// Decodes the snippet from UTF-8 before repeating it, so an escape such as "\xc2\xa0" counts as
// one no-break space per copy. For example, repeated("ab", 3) gives "ababab".
QString repeated(const char *text, int times)
{
    return QString::fromUtf8(text).repeated(times);
}

// Wraps the word "Mitte" in depth copies of open and close. For example, nested("<ul><li>",
// "</li></ul>", 2) gives "<ul><li><ul><li>Mitte</li></ul></li></ul>". Rows that are shown look for
// "Mitte" to prove that the innermost text survived.
QString nested(const char *open, const char *close, int depth)
{
    return repeated(open, depth) + QStringLiteral("Mitte") + repeated(close, depth);
}

// Paragraphs of 10 to 40 letters, closed or not, up to 1 MiB.
QString shortParagraphs(bool closed)
{
    // The fixed seed gives the same paragraph lengths on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    QString notice;
    const QString letters = QStringLiteral("Wartung heute ab achtzehn Uhr danach wieder da");
    for (;;) {
        // bounded(10, 41) excludes its upper end, so each paragraph takes the first 10 to 40
        // characters of letters.
        const QString paragraph = QStringLiteral("<p>") + letters.left(random.bounded(10, 41))
            + (closed ? QStringLiteral("</p>\n") : QStringLiteral("\n"));
        // The loop stops before a paragraph would pass 1024 * 1024 UTF-16 units. The letters are
        // ASCII, so this is also the UTF-8 byte count, and the notice never exceeds the limit.
        if (notice.size() + paragraph.size() > 1024 * 1024)
            return notice;
        notice += paragraph;
    }
}

// Each row fills the single %1 argument into all three places. Item 3, for example, yields the
// date "3.12.2026", the link ".../news/3" and the text "Neuigkeit 3". The shown text "Neuigkeit
// 200" therefore checks that the last row reached the view.
QString newsTable(int items)
{
    QString rows;
    for (int item = 1; item <= items; ++item) {
        rows += QStringLiteral("<tr><td><b>%1.12.2026</b></td><td><a href=\"https://morvale.test/news/%1\">"
                               "Neuigkeit %1</a></td><td><font color=\"#c00000\">Wartung ab 18 Uhr</font>"
                               "</td></tr>\n")
                    .arg(item);
    }
    return QStringLiteral("<h2>Neuigkeiten</h2><table border=\"1\" cellpadding=\"2\" width=\"100%\">") + rows
        + QStringLiteral("</table>");
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, which defines __SANITIZE_ADDRESS__ on compilers that set it, time and
// memory bounds grow fourfold. That makes 40000 ms instead of 10000 and 512 MiB instead of 128.
constexpr int slowdown = 4;
#else
constexpr int slowdown = 1;
#endif
// What the decision and the view may add to the memory, with room: 1 MiB of
// short paragraphs takes about 60 MiB.
constexpr qint64 memoryRoomKiB = 128 * 1024 * slowdown;
// Generous, for a machine under load: the benchmark holds the figures, a
// second or less.
constexpr qint64 showBoundMs = 10000 * slowdown;
// Far below the height at which the view's layout stops ending.
constexpr qreal heightBound = 1 << 23;

} // namespace

// Two data-driven tests. One checks the exact rewrite of small inputs. The other sends large or
// hostile notices through the decision and the real view, within time, height and memory bounds.
class NoticeCheckTest : public QObject
{
    Q_OBJECT

private slots:
    // By Qt Test convention, each *_data slot fills the rows, and the slot of the same name
    // without the suffix runs once per row.
    void allowedForm_data();
    void allowedForm();
    void shownOrRefused_data();
    void shownOrRefused();
};

void NoticeCheckTest::allowedForm_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("allowed");

    // Even for an ordinary notice, attribute values gain quotes and list items left open are
    // closed.
    QTest::newRow("a plain notice")
        << "<h1>Wartung</h1><p align=center>Heute <b>ab 18 Uhr</b>.</p><ul><li>Eins<li>Zwei</ul>"
        << "<h1>Wartung</h1><p align=\"center\">Heute <b>ab 18 Uhr</b>.</p><ul><li>Eins</li><li>Zwei</li></ul>";
    QTest::newRow("style sheets, style attributes and fonts are dropped")
        << "<style>p{margin-top:12000000px}</p></td></style><p style=\"margin-top:12000000px\">"
           "<span style=\"font-size:900px\"><font face=\"Nowhere\" size=7>Text</font></span></p>"
        << "<p>Text</p>";
    QTest::newRow("pictures are dropped")
        << "<p>Bild:<img src=\"qrc:/images/ressources/background.jpg?1\" width=10 height=100000 "
           "style=\"float:left\"></p>"
        << "<p>Bild:</p>";
    QTest::newRow("only web links stay links")
        << "<a href=\"https://morvale.test/a?b=1&amp;c=2\">Web</a> <a href=\"HTTP://morvale.test\">Alt</a> "
           "<a href=\"ms-settings:\">Einstellungen</a> <a href=\"search-ms:query=x\">Suche</a> "
           "<a href=\"smb://host/share\">Freigabe</a> <a href=\"javascript:alert(1)\">Skript</a> "
           "<a href=\"file:///etc/passwd\">Datei</a> <a href=\"news.html\">Relativ</a>"
        << "<a href=\"https://morvale.test/a?b=1&amp;c=2\">Web</a> <a href=\"http://morvale.test\">Alt</a> "
           "Einstellungen Suche Freigabe Skript Datei Relativ";
    // A named colour is written out, red becoming #ff0000, and the short form #0f0 is expanded to
    // #00ff00. Any other value drops the font and keeps its text.
    QTest::newRow("a colour, named or written out, and nothing else")
        << "<font color=red>rot</font><font color=\"#0f0\">gr\xc3\xbcn</font><font color=\"expression(1)\">so</font>"
        << "<font color=\"#ff0000\">rot</font><font color=\"#00ff00\">gr\xc3\xbcn</font>so";
    // Bold left open across a paragraph start is reopened inside the paragraph. Each run of a look
    // is closed before the next tag changes it.
    QTest::newRow("looks carried across blocks, always closed")
        << "<b>fett<p>noch <i>kursiv</b> nur kursiv</i> normal"
        << "<b>fett</b><p><b>noch</b> <b><i>kursiv</i></b> <i>nur kursiv</i> normal</p>";
    // The tab becomes a space, and text inside unknown elements stays as plain text.
    QTest::newRow("stray end tags and unknown elements")
        << "</p></table></li></b><nobr>eins\tzwei</nobr><marquee>drei</marquee></font>"
        << "eins zweidrei";
    QTest::newRow("blocks of every kind become paragraphs, not nesting")
        << "<div><blockquote><center><pre>  eins  </pre></center></blockquote></div>zwei"
        << "<p>eins</p>zwei";
    // Only the text of the table that follows shows that the earlier one was left open. The
    // rewrite closes it before the next one starts.
    QTest::newRow("tables left open follow one another")
        << "<table><tr><td>A</td></tr><table><tr><td>B</td></tr>"
        << "<table><tr><td>A</td></tr></table><table><tr><td>B</td></tr></table>";
    // Cells outside a table get a table around them, and the text after the stray </tr> becomes a
    // cell of its own row.
    QTest::newRow("cells and text outside a table make one")
        << "<td>A<td>B</tr>C"
        << "<table><tr><td>A</td><td>B</td></tr><tr><td>C</td></tr></table>";
    // The border and height attributes are dropped, as is a colspan of 40000. A colspan of 2 is
    // kept, along with alignment and padding.
    QTest::newRow("table attributes within their bounds")
        << "<table border=100 cellpadding=4 width=\"100%\" height=100000><tr>"
           "<td colspan=40000 rowspan=3 align=right>A</td><td colspan=2 valign=top>B</td></tr></table>"
        << "<table cellpadding=\"4\" width=\"100%\"><tr><td align=\"right\">A</td>"
           "<td colspan=\"2\" valign=\"top\">B</td></tr></table>";
    // Numeric and named references are decoded to characters. An unknown entity keeps its
    // ampersand escaped, and a raw no-break space is written back as &nbsp;.
    QTest::newRow("entities read and written anew")
        << "a&#123;b &lt;table&gt; &amp;amp; &uuml;&#x4e2d; &nbsp;x &bogus; \xc2\xa0y"
        << "a{b &lt;table&gt; &amp;amp; \xc3\xbc\xe4\xb8\xad &nbsp;x &amp;bogus; &nbsp;y";
    QTest::newRow("scripts, titles and comments show nothing")
        << "<html><head><title>Titel</title><script>if (a < b) x();</script></head>"
           "<body><!-- <table> -->Text</body></html>"
        << "Text";
}

// Every row here must also count as cheap to show. The comparison is an exact string match, so any
// change in quoting, attribute order or escaping breaks these rows.
void NoticeCheckTest::allowedForm()
{
    QFETCH(QString, html);
    QFETCH(QString, allowed);

    const NoticeCheck check(html);
    QVERIFY(check.isCheapToShow());
    QCOMPARE(check.allowedHtml(), allowed);
}

void NoticeCheckTest::shownOrRefused_data()
{
    QTest::addColumn<QString>("html");
    // Empty when the notice is shown.
    QTest::addColumn<QString>("measure");
    // A text the view shows; empty when it is refused.
    QTest::addColumn<QString>("shownText");

    const QString words = QStringLiteral("Wartung heute ab 18 Uhr. ");
    QTest::newRow("a plain notice")
        << "<h1>Willkommen</h1><p>Die Server sind <b>online</b>.</p>" << QString() << "Willkommen";
    QTest::newRow("1 MiB of short paragraphs") << shortParagraphs(true) << QString() << "Wartung heute";
    QTest::newRow("1 MiB of short paragraphs, never closed") << shortParagraphs(false) << QString() << "Wartung";
    QTest::newRow("a table of news items") << newsTable(200) << QString() << "Neuigkeit 200";
    QTest::newRow("news items that leave their table open")
        << repeated("<table><tr><td>Wartung heute ab 18 Uhr</td></tr>", 1000) << QString() << "Wartung";

    // What froze the view before: each is shown, in its allowed form.
    QTest::newRow("stray end tags in a style sheet")
        << "<style>" + repeated("p{color:red}</p></td></li>", 6000) + "</style><p>Text</p>" << QString()
        << "Text";
    QTest::newRow("selector lists, many declarations, braces as entities")
        << "<style>" + repeated("p,p,p,p,p,p,p,p &#123;color:red;margin:1px;padding:2px&#125;", 4000)
            + "</style><p>Text</p>"
        << QString() << "Text";
    QTest::newRow("two tall margins")
        << "<p style=\"margin-top:12000000px\">a</p><p style=\"margin-top:12000000px\">b</p>" << QString() << "a";
    QTest::newRow("tall pictures")
        << "<p>Bilder</p>" + repeated("<img width=10 height=100000>", 100) << QString() << "Bilder";
    QTest::newRow("pictures with only a width")
        << "<p>Bilder</p>" + repeated("<img src=\"x.png\" width=100000>", 84) << QString() << "Bilder";
    QTest::newRow("the launcher's picture under many names")
        << [] {
               QString pictures = QStringLiteral("<p>Bilder</p>");
               for (int i = 0; i < 1000; ++i)
                   pictures += QStringLiteral("<img src=\"qrc:/images/ressources/background.jpg?%1\">").arg(i);
               return pictures;
           }()
        << QString() << "Bilder";
    // The measure strings are compared after Latin-1 decoding of excess().measure, so they must
    // match the names the check reports exactly.
    QTest::newRow("ampersands without an end") << "<p>" + repeated("& ", 400000) << "paragraph length" << QString();
    QTest::newRow("fonts without a colour, never closed")
        << "<font color=red>" + repeated("<p><font face=x>x", 100000) << "layout weight" << QString();
    QTest::newRow("a tag of a million attributes") << "<p " + repeated("a ", 500000) + ">Text" << QString() << "Text";
    QTest::newRow("wide spans")
        << "<table>" + repeated("<tr><td colspan=40000>x</td></tr>", 100) + "</table>" << QString() << "x";
    QTest::newRow("an unknown font family on every span")
        << repeated("<span style=\"font-family:F1\"><font face=\"F2\">Wort </font></span>", 5000) << QString()
        << "Wort";
    QTest::newRow("floating pictures")
        << repeated("<img style=\"float:left\" width=300 height=300 src=\"a.png\">Text ", 3000) << QString()
        << "Text";
    QTest::newRow("nobr and tabs on one line")
        << "<nobr>" + repeated("Wort\t", 50000) + "</nobr>" << "paragraph length" << QString();
    QTest::newRow("raw no-break spaces join one word")
        << "<p>" + repeated("ab\xc2\xa0", 20000) + "</p>" << "word length" << QString();
    QTest::newRow("writing systems alternating in one line")
        << "<p>" + repeated("a \xd7\x90 \xd8\xa7 \xe4\xb8\xad ", 5000) + "</p>" << "script changes" << QString();
    QTest::newRow("looks changing at every letter")
        << ("<p>" + repeated("<b>a</b> <i>b</i> ", 100) + "</p>").repeated(600) << "layout weight" << QString();
    QTest::newRow("an empty row on every line of a wide table")
        << "<table><tr>" + repeated("<th>x</th>", 30) + "</tr>" + repeated("<tr></tr>", 2000) + "</table>"
        << "layout weight" << QString();

    // Nesting, counts and sizes beyond the limits.
    QTest::newRow("3000 nested tables") << nested("<table><tr><td>", "</td></tr></table>", 3000)
                                         << "table depth" << QString();
    // Nesting exactly maxTableDepth tables is shown. Together with the 3000-deep row, this pins
    // the limit from both sides.
    QTest::newRow("tables at the limit")
        << nested("<table><tr><td>", "</td></tr></table>", NoticeCheck::maxTableDepth) << QString() << "Mitte";
    QTest::newRow("20000 nested lists") << nested("<ul><li>", "</li></ul>", 20000) << "list depth" << QString();
    // Blocks flatten into paragraphs instead of nesting, so 100000 nested divs stay within the
    // limits.
    QTest::newRow("100000 nested blocks") << repeated("<div>", 100000) + "Mitte" << QString() << "Mitte";
    // One item past maxListItems, or one cell past maxColumns in the next row, is enough to refuse
    // the notice.
    QTest::newRow("one list item too many")
        << "<ul>" + repeated("<li>Punkt", NoticeCheck::maxListItems + 1) << "list items" << QString();
    QTest::newRow("one column too many")
        << "<table><tr>" + repeated("<td>x", NoticeCheck::maxColumns + 1) << "columns" << QString();
    QTest::newRow("a word of 600 KB") << "<p>" + QString(600 * 1024, QLatin1Char('a')) << "word length" << QString();
    // The phrase is 25 characters long, so maxParagraphLength / 25 + 1 copies always exceed the
    // limit. For a limit of 1000, this would be 41 copies, or 1025 characters.
    QTest::newRow("a paragraph too long")
        << "<p>" + words.repeated(NoticeCheck::maxParagraphLength / words.size() + 1) << "paragraph length"
        << QString();
    QTest::newRow("paragraphs of one letter") << repeated("<p>x", 200000) << "layout weight" << QString();
    QTest::newRow("headings of one letter") << repeated("<h1>x</h1>", 100000) << "lines" << QString();
    // The first table sits at maxColumns cells, right at the column limit. The 3000 tables after
    // it push the total layout weight over its bound.
    QTest::newRow("text in narrow cells")
        << "<table><tr>" + repeated("<td>wwwwwwwwwwwwwwwwwwww</td>", NoticeCheck::maxColumns) + "</tr></table>"
               + repeated("<table><tr><td>wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww</td></tr></table>", 3000)
        << "layout weight" << QString();
}

void NoticeCheckTest::shownOrRefused()
{
    QFETCH(QString, html);
    QFETCH(QString, measure);
    QFETCH(QString, shownText);

    // The view is built before the memory baseline is taken, so its own allocation is not counted.
    NoticeBrowser view;
    view.setGeometry(30, 200, 311, 391);
    // Where the peak cannot be reset, verifyMemory passes without checking.
    const bool peakMeasured = TestSupport::resetPeakResidentSize();
    const qint64 residentKiB = TestSupport::processStatusKiB("VmRSS");
    const auto verifyMemory = [&] {
        // VmHWM is the peak resident size since the reset. Subtracting the resident size taken at
        // the start gives what the decision and view added at most.
        const qint64 addedKiB = TestSupport::processStatusKiB("VmHWM") - residentKiB;
        QVERIFY2(!peakMeasured || addedKiB < memoryRoomKiB, qPrintable(QString::number(addedKiB)));
    };
    QElapsedTimer clock;
    // The clock runs from before the decision, so the bound covers deciding, laying out and
    // exposing the window together.
    clock.start();
    const NoticeCheck check(html);
    QCOMPARE(QString::fromLatin1(check.excess().measure), measure);
    if (!measure.isEmpty()) {
        // A refused notice must yield no HTML at all, and it still has to be decided within the
        // time and memory bounds.
        QVERIFY(check.allowedHtml().isEmpty());
        QVERIFY2(clock.elapsed() < showBoundMs, qPrintable(QString::number(clock.elapsed())));
        verifyMemory();
        return;
    }
    const QString allowed = check.allowedHtml();
    // No picture and no style text may reach the view, whatever the input carried.
    QVERIFY(!allowed.contains(QLatin1String("<img")) && !allowed.contains(QLatin1String("style")));
    view.setHtml(allowed);
    view.show();
    // The height is read from the document layout after setHtml and checked against 2^23, or
    // 8388608, pixels.
    const qreal height = view.document()->documentLayout()->documentSize().height();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY2(clock.elapsed() < showBoundMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(height < heightBound, qPrintable(QString::number(height)));
    // The plain-text check shows that the content reached the view, not just that the layout
    // finished.
    QVERIFY(view.toPlainText().contains(shownText));
    verifyMemory();
}

// QTEST_MAIN supplies main and runs every private slot, with each data function before its test.
QTEST_MAIN(NoticeCheckTest)
#include "tst_noticecheck.moc"
