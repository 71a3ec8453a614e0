#ifndef NOTICECHECK_H
#define NOTICECHECK_H

#include <QList>
#include <QString>
#include <QStringView>

// One pass over a notice's HTML that estimates what the rich-text view would
// build from it, so that a notice the view could not lay out in a blink is
// never handed to it. It follows the view's parser where that matters for
// the cost: each tag opens an element that stays open until its end tag (an
// end tag without an open element is ignored), cells, rows and list items
// close their open siblings, and a cell or row outside a table makes one.
//
// The view's cost grows with the elements it builds, about twice for every
// table around them (each table lays out its cells more than once), with the
// style sheet rules tried on each element, quadratically with the items of
// one list, the length of one paragraph and of one unbroken word, and beyond
// a few hundred levels with the nesting itself.
class NoticeCheck
{
public:
    // A measure that went beyond its limit: the measure's name, what the
    // notice reached (the scan stops there) and the limit.
    struct Excess
    {
        const char *measure = nullptr;
        qint64 found = 0;
        qint64 limit = 0;
    };

    // The limits, chosen so that the slowest notice within them and within
    // 1 MiB is shown in well under half a second.
    static constexpr int maxTableDepth = 8;
    static constexpr int maxListDepth = 16;
    static constexpr int maxNestingDepth = 64;
    static constexpr int maxListItems = 500;
    static constexpr int maxWordLength = 2000;
    static constexpr int maxParagraphLength = 64 * 1024;
    // Elements built, each counted twice for every table around it and more
    // with every style sheet rule.
    static constexpr qint64 maxLayoutWeight = 40000;

    explicit NoticeCheck(QStringView html);

    bool isCheapToShow() const { return m_excess.measure == nullptr; }
    // The first measure beyond its limit; no measure when the notice is
    // cheap to show.
    Excess excess() const { return m_excess; }

private:
    struct Element
    {
        QString name;
        int listItems = 0;
    };

    void scanTag(QStringView html, qsizetype &pos);
    void startTag(const QString &name, bool closedAtOnce);
    void endTag(const QString &name);
    void text(QChar c);
    void open(const QString &name);
    // Closes the elements above the innermost one of the given names; false
    // when none of them is open.
    bool closeAbove(std::initializer_list<QLatin1String> names);
    void closeFrom(qsizetype index);
    void addNodes(int count);
    bool check(const char *measure, qint64 found, qint64 limit);

    QList<Element> m_open;
    int m_tableDepth = 0;
    int m_listDepth = 0;
    qint64 m_nodeWeight = 0;
    qint64 m_styleRules = 0;
    bool m_inStyle = false;
    int m_wordLength = 0;
    int m_paragraphLength = 0;
    Excess m_excess;
};

#endif
