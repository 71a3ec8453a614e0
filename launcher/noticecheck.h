#ifndef NOTICECHECK_H
#define NOTICECHECK_H

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>

// Rewrites a notice's HTML into the plain rich text that the notice view is
// given, and nothing else: paragraphs, line breaks, headings, bold, italic
// and underlined text, lists, simple tables, links to web pages and a text
// colour, each attribute from a short list with bounded values. Style
// sheets, style attributes, fonts, pictures and every other element are
// dropped (the text of an unknown element is kept). The rewritten form is
// well-formed, every element closed where it is meant to end, so the view
// builds exactly what was counted here; then the measured limits below are
// applied to it, and a notice beyond one of them is not shown at all.
class NoticeCheck
{
public:
    // A measure that went beyond its limit: the measure's name, what the
    // notice reached (the rewrite stops there) and the limit.
    struct Excess
    {
        const char *measure = nullptr;
        qint64 found = 0;
        qint64 limit = 0;
    };

    // The limits, chosen with the notice benchmark so that no notice within
    // them and within 1 MiB takes the view much longer than 1 MiB of short
    // paragraphs, which every notice view must show (about half a second).
    static constexpr int maxTableDepth = 4;
    static constexpr int maxListDepth = 8;
    static constexpr int maxColumns = 32;
    static constexpr int maxSpan = 8;
    static constexpr int maxListItems = 200;
    static constexpr int maxWordLength = 1000;
    static constexpr int maxParagraphLength = 32 * 1024;
    // Changes of writing system within one paragraph; each one starts a run
    // of its own in the text layout.
    static constexpr int maxScriptChanges = 2000;
    // Blocks built (paragraphs, lines, items, tables, rows, cells, and the
    // cells a table's grid adds to its short rows), changes of the text's
    // look (twice) and of writing system, each counted six times in a table
    // and twice more for every table further in; in a table every character
    // counts as well.
    static constexpr qint64 maxLayoutWeight = 84000;
    // Lines the layout may stack: a block two, a heading four, and every
    // character in a table cell one (a narrow column breaks anywhere); the
    // view's layout loops for ever on a document taller than 2^24 pixels.
    static constexpr qint64 maxLines = 300000;

    explicit NoticeCheck(QStringView html);

    bool isCheapToShow() const { return m_excess.measure == nullptr; }
    // The first measure beyond its limit; no measure when the notice is
    // cheap to show.
    Excess excess() const { return m_excess; }
    // The notice in the form the view is given; empty when it is not shown.
    QString allowedHtml() const { return isCheapToShow() ? m_html : QString(); }

private:
    enum class Box { Table, Row, Cell, List, Item };
    struct OpenBox
    {
        Box box;
        QLatin1String tag;
        int children = 0; // rows of a table, columns of a row, items of a list
        // Of a table: the most columns of a row, and the cells of the grid
        // counted so far.
        int columns = 0;
        qint64 gridCells = 0;
    };
    struct Attribute
    {
        QString name;
        QString value;
    };
    using Attributes = QList<Attribute>;
    struct InlineStyle
    {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        QString colour;
        QString link;
        bool operator==(const InlineStyle &other) const
        {
            return bold == other.bold && italic == other.italic && underline == other.underline
                && colour == other.colour && link == other.link;
        }
    };

    void readTag(QStringView html, qsizetype &pos);
    void startTag(const QString &name, const Attributes &attributes);
    void endTag(const QString &name);
    void text(QChar c);

    void openParagraph(QLatin1String tag, const Attributes &attributes);
    void writeParagraphStart();
    void closeParagraph();
    void lineBreak();
    void openList(QLatin1String tag);
    void openItem();
    void openTable(const Attributes &attributes);
    void openRow();
    void openCell(QLatin1String tag, const Attributes &attributes);
    void countGrid(OpenBox &table);
    void openBox(Box box, QLatin1String tag, const QString &attributes = QString());
    // The innermost open box of the kind, searched down to the first table
    // (or through all when the kind is a table); -1 when there is none.
    qsizetype innermost(Box box) const;
    void closeBoxesFrom(qsizetype index);
    // Makes the place where text or a block may go: text between a table's
    // rows lands in a cell, between a list's items in an item.
    void enterFlow();
    void syncInlineStyle();
    void closeInlineStyle();
    const InlineStyle &wantedStyle();

    qint64 blockWeight() const;
    void addBlock(int lineHeight = 1);
    bool addWeight(qint64 weight);
    void addLines(qint64 lines);
    bool check(const char *measure, qint64 found, qint64 limit);

    QString m_html;
    QList<OpenBox> m_boxes;
    QLatin1String m_paragraph;
    QString m_paragraphStart; // the paragraph's tag while it is not written

    int m_tableDepth = 0;
    int m_listDepth = 0;
    int m_lineHeight = 1;

    int m_bold = 0;
    int m_italic = 0;
    int m_underline = 0;
    QList<QString> m_colours;
    QList<QString> m_links;
    InlineStyle m_wanted;
    bool m_wantedIsCurrent = false;
    InlineStyle m_emitted;
    bool m_inlineOpen = false;

    bool m_blockHasText = false;
    bool m_pendingSpace = false;
    int m_wordLength = 0;
    int m_paragraphLength = 0;
    int m_scriptChanges = 0;
    int m_script = 0;
    qint64 m_layoutWeight = 0;
    qint64 m_lines = 0;
    Excess m_excess;
};

#endif
