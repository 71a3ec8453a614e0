// The pre-check of a notice's HTML: what the view would nest and build, as
// its parser does it, against the limits; the first measure beyond its limit
// is the one reported.

#include "noticecheck.h"

#include <QTest>

namespace {

QString repeated(const char *text, int times)
{
    return QString::fromUtf8(text).repeated(times);
}

QString nested(const char *open, const char *close, int depth)
{
    return repeated(open, depth) + QStringLiteral("Mitte") + repeated(close, depth);
}

} // namespace

class NoticeCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void measuresAgainstLimits_data();
    void measuresAgainstLimits();
};

void NoticeCheckTest::measuresAgainstLimits_data()
{
    QTest::addColumn<QString>("html");
    // Empty when the notice is cheap to show.
    QTest::addColumn<QString>("measure");
    QTest::addColumn<qint64>("found");

    const int tables = NoticeCheck::maxTableDepth;
    const int lists = NoticeCheck::maxListDepth;
    const int depth = NoticeCheck::maxNestingDepth;
    const char *cell = "<table><tr><td>";
    const char *cellEnd = "</td></tr></table>";

    QTest::newRow("a plain notice")
        << QStringLiteral("<h1>Wartung</h1><p>Heute <b>ab 18 Uhr</b>.</p><ul><li>Eins</li><li>Zwei</li></ul>")
        << QString() << 0LL;
    QTest::newRow("tables at the limit") << nested(cell, cellEnd, tables) << QString() << 0LL;
    QTest::newRow("tables beyond the limit") << nested(cell, cellEnd, tables + 1) << "table depth" << qint64(tables + 1);
    QTest::newRow("closed tables side by side") << repeated("<table><tr><td>x</td></tr></table>", 50) << QString() << 0LL;
    QTest::newRow("tables left open nest")
        << repeated("<table><tr><td>News</td></tr>", 30) << "table depth" << qint64(tables + 1);
    QTest::newRow("cells and rows close their siblings")
        << repeated(cell, 2) + repeated("<td>x<tr><td>y<p><td>z", 100) << QString() << 0LL;
    QTest::newRow("a cell outside a table makes one")
        << QStringLiteral("<td>") + nested(cell, cellEnd, tables) << "table depth" << qint64(tables + 1);
    QTest::newRow("lists at the limit") << nested("<ul><li>", "</li></ul>", lists) << QString() << 0LL;
    QTest::newRow("lists beyond the limit") << nested("<ol><li>", "", lists + 1) << "list depth" << qint64(lists + 1);
    QTest::newRow("items never closed are siblings")
        << QStringLiteral("<ul>") + repeated("<li>Punkt", NoticeCheck::maxListItems) << QString() << 0LL;
    QTest::newRow("one item too many")
        << QStringLiteral("<ul>") + repeated("<li>Punkt</li>", NoticeCheck::maxListItems + 1) << "list items"
        << qint64(NoticeCheck::maxListItems + 1);
    QTest::newRow("blocks at the limit") << nested("<div>", "</div>", depth) << QString() << 0LL;
    QTest::newRow("blocks beyond the limit")
        << repeated("<blockquote>", 100000) << "nesting depth" << qint64(depth + 1);
    QTest::newRow("inline elements beyond the limit") << repeated("<b>x", depth + 1) << "nesting depth" << qint64(depth + 1);
    QTest::newRow("paragraphs never closed are siblings") << repeated("<p>Absatz", 2000) << QString() << 0LL;
    QTest::newRow("end tags without an open element") << repeated("</div></table>", 1000) << QString() << 0LL;
    QTest::newRow("tags in comments and quoted values")
        << QStringLiteral("<!-- ") + repeated("<table>", 20) + QStringLiteral(" --><a title=\"")
            + repeated("<table>", 20) + QStringLiteral("\">x</a>")
        << QString() << 0LL;
    QTest::newRow("elements closed at once") << repeated("<img src=\"a.png\"><br><span/>", 200) << QString() << 0LL;
    QTest::newRow("the longest word") << QString(NoticeCheck::maxWordLength, QLatin1Char('a')) << QString() << 0LL;
    QTest::newRow("a word too long, across inline elements")
        << QStringLiteral("<b>") + QString(NoticeCheck::maxWordLength, QLatin1Char('a')) + QStringLiteral("</b>a")
        << "word length" << qint64(NoticeCheck::maxWordLength + 1);
    QTest::newRow("words parted by blocks and line breaks")
        << QStringLiteral("<p>") + QString(NoticeCheck::maxWordLength, QLatin1Char('a')) + QStringLiteral("<br>")
            + QString(NoticeCheck::maxWordLength, QLatin1Char('a')) + QStringLiteral("</p>")
            + QString(NoticeCheck::maxWordLength, QLatin1Char('a'))
        << QString() << 0LL;
    QTest::newRow("a paragraph too long")
        << QStringLiteral("<p>") + repeated("ab ", NoticeCheck::maxParagraphLength / 3 + 1) << "paragraph length"
        << qint64(NoticeCheck::maxParagraphLength + 1);
    QTest::newRow("the most elements")
        << repeated("<p>x</p>", int(NoticeCheck::maxLayoutWeight / 2)) << QString() << 0LL;
    QTest::newRow("one element too many")
        << repeated("<p>x</p>", int(NoticeCheck::maxLayoutWeight / 2)) + QStringLiteral("<p>")
        << "layout weight" << NoticeCheck::maxLayoutWeight + 1;
    QTest::newRow("elements in a table weigh double")
        << QStringLiteral("<table>") + repeated("<tr><td>x", int(NoticeCheck::maxLayoutWeight / 4)) << "layout weight"
        << NoticeCheck::maxLayoutWeight + 2;
    QTest::newRow("style rules weigh on every element")
        << QStringLiteral("<style>") + repeated("p { color: red }", 64) + QStringLiteral("</style>")
            + repeated("<p>x</p>", int(NoticeCheck::maxLayoutWeight / 4))
        << "layout weight" << NoticeCheck::maxLayoutWeight + 2;
}

void NoticeCheckTest::measuresAgainstLimits()
{
    QFETCH(QString, html);
    QFETCH(QString, measure);
    QFETCH(qint64, found);

    const NoticeCheck check(html);
    const NoticeCheck::Excess excess = check.excess();
    QCOMPARE(check.isCheapToShow(), measure.isEmpty());
    QCOMPARE(QString::fromLatin1(excess.measure), measure);
    QCOMPARE(excess.found, found);
}

QTEST_APPLESS_MAIN(NoticeCheckTest)
#include "tst_noticecheck.moc"
