/*
 * Rewrites a notice's HTML, one character at a time, into a small rich-text form while it counts
 * what the view would have to lay out. The constructor sends each '<' to readTag, which reads the
 * element's name and kept attributes and passes them to startTag or endTag. Each '&' is decoded by
 * readEntity, and every character ends in text(). Tables, rows, cells, lists and items are held
 * open in the m_boxes stack. A paragraph's tag waits in m_paragraphStart until it gets text, and
 * the text's look is written out again by syncInlineStyle wherever it changes. Every block and
 * character adds to counters through addBlock, addWeight and addLines, and check records the first
 * limit passed, after which the constructor's loop stops and nothing is handed out.
 */
#include "noticecheck.h"

#include <QColor>
#include <QUrl>

namespace {

// Elements whose content is no text of the notice.
const QLatin1String hiddenContentElements[] = {
    QLatin1String("script"), QLatin1String("style"),
    QLatin1String("template"), QLatin1String("title"),
};

// Elements that end a paragraph and start one; their text goes into a plain
// paragraph.
const QLatin1String paragraphElements[] = {
    QLatin1String("address"), QLatin1String("article"), QLatin1String("aside"),
    QLatin1String("blockquote"), QLatin1String("center"), QLatin1String("dd"),
    QLatin1String("div"), QLatin1String("dt"), QLatin1String("figcaption"),
    QLatin1String("footer"), QLatin1String("header"), QLatin1String("main"),
    QLatin1String("nav"), QLatin1String("p"), QLatin1String("pre"),
    QLatin1String("section"),
};

// Elements that only end a paragraph.
const QLatin1String breakingElements[] = {
    QLatin1String("caption"), QLatin1String("dl"), QLatin1String("figure"),
    QLatin1String("form"), QLatin1String("hr"),
};

// The attributes that the allowed form may keep, each on some elements.
const QLatin1String keptAttributes[] = {
    QLatin1String("align"), QLatin1String("border"), QLatin1String("cellpadding"),
    QLatin1String("cellspacing"), QLatin1String("color"), QLatin1String("colspan"),
    QLatin1String("href"), QLatin1String("valign"), QLatin1String("width"),
};

// Each heading keeps its own tag as its paragraph's tag.
const QLatin1String headings[] = {
    QLatin1String("h1"), QLatin1String("h2"), QLatin1String("h3"),
    QLatin1String("h4"), QLatin1String("h5"), QLatin1String("h6"),
};

// The comparison is exact and case-sensitive; tag and attribute names are lowered before they get
// here.
template<std::size_t N>
bool isOneOf(QStringView name, const QLatin1String (&names)[N])
{
    for (QLatin1String known : names) {
        if (name == known)
            return true;
    }
    return false;
}

// Gives back the table's own string, not the argument, because the result is kept as a view in
// m_paragraph after the name it came from is gone.
QLatin1String headingTag(QStringView name)
{
    for (QLatin1String heading : headings) {
        if (name == heading)
            return heading;
    }
    return QLatin1String();
}

// The entities that notices use; any other is shown as written.
struct NamedEntity
{
    const char *name;
    char16_t character;
};
// Names are matched case-sensitively, so "auml" and "Auml" give different letters.
constexpr NamedEntity namedEntities[] = {
    {"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''},
    {"nbsp", u'\u00a0'}, {"auml", u'ä'}, {"ouml", u'ö'}, {"uuml", u'ü'},
    {"Auml", u'Ä'}, {"Ouml", u'Ö'}, {"Uuml", u'Ü'}, {"szlig", u'ß'},
    {"euro", u'€'}, {"copy", u'©'}, {"reg", u'®'}, {"trade", u'™'}, {"deg", u'°'},
    {"ndash", u'–'}, {"mdash", u'—'}, {"hellip", u'…'}, {"bull", u'•'},
    {"middot", u'·'}, {"laquo", u'«'}, {"raquo", u'»'}, {"bdquo", u'„'},
    {"ldquo", u'“'}, {"rdquo", u'”'}, {"lsquo", u'‘'}, {"rsquo", u'’'},
    {"sbquo", u'‚'}, {"times", u'×'}, {"eacute", u'é'}, {"egrave", u'è'},
};

// Reads the entity at pos (which holds '&'), moves pos past it and gives
// its text; a '&' that starts no known entity stays as it is.
QString readEntity(QStringView html, qsizetype &pos)
{
    // Looked for only as far as the longest entity reaches, so that a text
    // of many '&' is read in one pass.
    constexpr qsizetype longestEntity = 10;
    // Example: "&amp;" at pos 0 gives the window "amp;", semicolon 3 and end 4, so the body is
    // "amp". A ';' more than ten characters on is not seen, and the '&' stays text.
    const qsizetype semicolon = html.mid(pos + 1, longestEntity).indexOf(u';');
    const qsizetype end = semicolon < 0 ? -1 : pos + 1 + semicolon;
    if (end < 0) {
        // Only the '&' is used up, so whatever follows it is read again as ordinary text.
        ++pos;
        return QStringLiteral("&");
    }
    const QStringView body = html.mid(pos + 1, end - pos - 1);
    // "&#65;" and "&#x41;" (or "&#X41;") both give 'A'. Zero, surrogates and anything above
    // 0x10ffff fall through and stay as written.
    if (body.startsWith(u'#')) {
        bool ok = false;
        const uint code = body.startsWith(u"#x", Qt::CaseInsensitive) ? body.mid(2).toUInt(&ok, 16)
                                                                       : body.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff)) {
            pos = end + 1;
            const char32_t character = code;
            return QString::fromUcs4(&character, 1);
        }
    } else {
        for (const NamedEntity &entity : namedEntities) {
            if (body == QLatin1String(entity.name)) {
                pos = end + 1;
                return QString(QChar(entity.character));
            }
        }
    }
    // An unknown name such as "&foo;" gives only its '&'; the name and ';' follow as text, so the
    // entity shows as written.
    ++pos;
    return QStringLiteral("&");
}

// Letters, digits, '-', '_' and ':' make up a tag or attribute name, so "h1" is read whole.
bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':';
}

// Only HTML's own blanks: a no-break space is not among them and stays a visible character.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

QString escaped(const QString &text)
{
    // Also escapes '"', which matters where the result goes inside an attribute value.
    return text.toHtmlEscaped();
}

// A value of a short list, kept only when it is one of the allowed words.
QString oneOf(const QString &value, std::initializer_list<const char *> allowed)
{
    // The value is trimmed and lowered before it is compared, so " Center " is kept as "center".
    // Any other word gives an empty string, which callers take as "leave the attribute out".
    const QString word = value.trimmed().toLower();
    for (const char *candidate : allowed) {
        if (word == QLatin1String(candidate))
            return word;
    }
    return QString();
}

// A whole number within the bounds, or -1.
int boundedNumber(const QString &value, int lowest, int highest)
{
    // "3px" or "" fail toInt and give -1. Each caller's lowest bound is zero or more, so -1 always
    // means the attribute is dropped.
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    return ok && number >= lowest && number <= highest ? number : -1;
}

// Only links to web pages leave the launcher; a link of any other scheme
// would run whatever the player's system has registered for it.
QString webLink(const QString &href)
{
    // The length is checked before parsing, so a very long href is never handed to QUrl.
    constexpr qsizetype longestLink = 2048;
    const QString trimmed = href.trimmed();
    if (trimmed.size() > longestLink)
        return QString();
    // Strict mode makes QUrl reject a malformed link instead of guessing a fix for it.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return QString();
    // An empty result means no link. startTag still pushes it, so the matching end tag pops the
    // right entry.
    return url.toString(QUrl::FullyEncoded);
}

QString textColour(const QString &value)
{
    // Long values are turned away before QColor parses them.
    constexpr qsizetype longestColourName = 24;
    const QString name = value.trimmed();
    if (name.size() > longestColourName)
        return QString();
    // Named colours and hexadecimal forms are accepted. name() writes them all as "#rrggbb", so
    // the rewritten colour has one fixed form.
    const QColor colour = QColor::fromString(name);
    return colour.isValid() ? colour.name() : QString();
}

template<typename Attributes>
QString attributeValue(const Attributes &attributes, QLatin1String name)
{
    // The first attribute with that name decides. A missing one gives an empty string, which every
    // caller's own check rejects.
    for (const auto &attribute : attributes) {
        if (attribute.name == name)
            return attribute.value;
    }
    return QString();
}

} // namespace

NoticeCheck::NoticeCheck(QStringView html)
{
    // The rewrite adds tags, so a quarter more than the input is reserved.
    m_html.reserve(html.size() + html.size() / 4);
    qsizetype pos = 0;
    // The scan stops at the first excess, because the rewrite is thrown away from then on.
    while (pos < html.size() && isCheapToShow()) {
        const QChar c = html[pos];
        if (c == u'<') {
            readTag(html, pos);
        } else if (c == u'&') {
            // Each decoded character goes through text() like any other, so "&lt;" comes out
            // escaped again and never starts a tag.
            const QString decoded = readEntity(html, pos);
            for (QChar character : decoded)
                text(character);
        } else {
            text(c);
            ++pos;
        }
    }
    // Closing every box still open makes the result well-formed even when the notice leaves tables
    // or lists unclosed.
    if (isCheapToShow())
        closeBoxesFrom(0);
}

// Reads the tag at pos (which holds '<') and moves pos past it. A '<' that
// starts no tag is text.
void NoticeCheck::readTag(QStringView html, qsizetype &pos)
{
    const QStringView rest = html.mid(pos + 1);
    // "<!--" is skipped up to "-->"; a comment that never ends hides the rest of the notice.
    if (rest.startsWith(u"!--")) {
        const qsizetype end = html.indexOf(u"-->", pos + 4);
        pos = end < 0 ? html.size() : end + 3;
        return;
    }
    const bool isEnd = rest.startsWith(u'/');
    const qsizetype nameStart = pos + 1 + (isEnd ? 1 : 0);
    // Doctype, CDATA and processing instructions are skipped up to the next '>'.
    if (rest.startsWith(u'!') || rest.startsWith(u'?')) {
        const qsizetype end = html.indexOf(u'>', pos);
        pos = end < 0 ? html.size() : end + 1;
        return;
    }
    // In "a < b" or "</5" the '<' is plain text and is escaped when it is written.
    if (nameStart >= html.size() || !html[nameStart].isLetter()) {
        text(u'<');
        ++pos;
        return;
    }
    pos = nameStart;
    while (pos < html.size() && isNameCharacter(html[pos]))
        ++pos;
    // The name is lowered, so "<B>" and "<b>" are the same element.
    const QString name = html.mid(nameStart, pos - nameStart).toString().toLower();

    Attributes attributes;
    while (pos < html.size() && html[pos] != u'>') {
        // Skipping '/' lets "<br/>" and "<br />" read like "<br>".
        if (isBlank(html[pos]) || html[pos] == u'/') {
            ++pos;
            continue;
        }
        const qsizetype attributeStart = pos;
        while (pos < html.size() && !isBlank(html[pos]) && html[pos] != u'=' && html[pos] != u'>'
               && html[pos] != u'/')
            ++pos;
        Attribute attribute{html.mid(attributeStart, pos - attributeStart).toString().toLower(), {}};
        // A stray '=' becomes a one-character name of its own, so pos always moves on and the loop
        // ends; that name is never kept.
        if (attribute.name.isEmpty())
            attribute.name = html.mid(pos++, 1).toString();
        while (pos < html.size() && isBlank(html[pos]))
            ++pos;
        if (pos < html.size() && html[pos] == u'=') {
            ++pos;
            while (pos < html.size() && isBlank(html[pos]))
                ++pos;
            qsizetype valueStart = pos;
            qsizetype valueEnd = pos;
            // A quoted value runs to the same quote character. If it is never closed, the value
            // takes the rest of the input and the tag ends there.
            if (pos < html.size() && (html[pos] == u'"' || html[pos] == u'\'')) {
                const qsizetype close = html.indexOf(html[pos], pos + 1);
                valueStart = pos + 1;
                valueEnd = close < 0 ? html.size() : close;
                pos = close < 0 ? html.size() : close + 1;
            } else {
                // An unquoted value ends at a blank or at the '>'.
                while (pos < html.size() && !isBlank(html[pos]) && html[pos] != u'>')
                    ++pos;
                valueEnd = pos;
            }
            const QStringView value = html.mid(valueStart, valueEnd - valueStart);
            // Entities in values are decoded, so href="a?x=1&amp;y=2" is kept as "a?x=1&y=2".
            for (qsizetype at = 0; at < value.size();) {
                if (value[at] == u'&')
                    attribute.value += readEntity(value, at);
                else
                    attribute.value += value[at++];
            }
        }
        // Only the attributes that the allowed form may keep are held.
        if (isOneOf(attribute.name, keptAttributes))
            attributes.append(attribute);
    }
    // If the input ended inside the tag, pos already stands at its end.
    if (pos < html.size())
        ++pos; // the '>'

    if (isEnd) {
        endTag(name);
        return;
    }
    if (isOneOf(name, hiddenContentElements)) {
        // Skipped up to its own end tag, whatever it holds.
        const qsizetype end = html.indexOf(QString(QStringLiteral("</") + name), pos, Qt::CaseInsensitive);
        const qsizetype close = end < 0 ? -1 : html.indexOf(u'>', end);
        pos = close < 0 ? html.size() : close + 1;
        return;
    }
    startTag(name, attributes);
}

void NoticeCheck::startTag(const QString &name, const Attributes &attributes)
{
    // Any tag may change the look, so the cached wanted style is recomputed before the next text.
    m_wantedIsCurrent = false;
    if (name == u"b" || name == u"strong") {
        // Counters rather than flags: "<b><b>x</b>y" keeps y bold until a second "</b>".
        ++m_bold;
    } else if (name == u"i" || name == u"em") {
        ++m_italic;
    } else if (name == u"u") {
        ++m_underline;
    } else if (name == u"font") {
        // Each entry holds the colour in effect, so the innermost one tells.
        const QString colour = textColour(attributeValue(attributes, QLatin1String("color")));
        // A font tag without a usable colour repeats the outer colour. For example, red then a
        // colourless font gives "#ff0000" twice, and each end tag still removes exactly one entry.
        m_colours.append(colour.isEmpty() && !m_colours.isEmpty() ? m_colours.constLast() : colour);
    } else if (name == u"a") {
        m_links.append(webLink(attributeValue(attributes, QLatin1String("href"))));
    } else if (name == u"br") {
        lineBreak();
    } else if (const QLatin1String heading = headingTag(name); !heading.isEmpty()) {
        openParagraph(heading, attributes);
    } else if (isOneOf(name, paragraphElements)) {
        openParagraph(QLatin1String("p"), attributes);
    } else if (isOneOf(name, breakingElements)) {
        closeParagraph();
    } else if (name == u"ul" || name == u"ol") {
        openList(name == u"ul" ? QLatin1String("ul") : QLatin1String("ol"));
    } else if (name == u"li") {
        openItem();
    } else if (name == u"table") {
        openTable(attributes);
    } else if (name == u"tr") {
        openRow();
    } else if (name == u"td" || name == u"th") {
        openCell(name == u"td" ? QLatin1String("td") : QLatin1String("th"), attributes);
    }
    // Any other element is dropped; its text stays.
}

void NoticeCheck::endTag(const QString &name)
{
    m_wantedIsCurrent = false;
    if (name == u"b" || name == u"strong") {
        // Clamped at zero, so a stray end tag cannot cancel a later start tag.
        m_bold = qMax(0, m_bold - 1);
    } else if (name == u"i" || name == u"em") {
        m_italic = qMax(0, m_italic - 1);
    } else if (name == u"u") {
        m_underline = qMax(0, m_underline - 1);
    } else if (name == u"font") {
        if (!m_colours.isEmpty())
            m_colours.removeLast();
    } else if (name == u"a") {
        if (!m_links.isEmpty())
            m_links.removeLast();
    } else if (!headingTag(name).isEmpty() || isOneOf(name, paragraphElements)
               || isOneOf(name, breakingElements)) {
        closeParagraph();
    } else if (name == u"ul" || name == u"ol") {
        // innermost gives -1 when a table lies between, and closeBoxesFrom(-1) does nothing: an
        // end tag inside a table never closes boxes outside it.
        closeBoxesFrom(innermost(Box::List));
    } else if (name == u"li") {
        closeBoxesFrom(innermost(Box::Item));
    } else if (name == u"td" || name == u"th") {
        closeBoxesFrom(innermost(Box::Cell));
    } else if (name == u"tr") {
        closeBoxesFrom(innermost(Box::Row));
    } else if (name == u"table") {
        closeBoxesFrom(innermost(Box::Table));
    }
}

void NoticeCheck::text(QChar c)
{
    // A blank ends the word. A space is only remembered once the block has text, so blanks at a
    // block's start vanish.
    if (isBlank(c)) {
        // Runs of blanks show as one, and none at the start of a block.
        m_wordLength = 0;
        m_pendingSpace = m_blockHasText;
        return;
    }
    // Control characters are dropped rather than written.
    if (c.category() == QChar::Other_Control)
        return;
    enterFlow();
    writeParagraphStart();
    // enterFlow and writeParagraphStart may have passed a limit.
    if (!isCheapToShow())
        return;
    // A blank between two looks goes between them, in neither.
    if (!m_inlineOpen || !(wantedStyle() == m_emitted))
        closeInlineStyle();
    if (m_pendingSpace) {
        m_html += u' ';
        m_pendingSpace = false;
        ++m_paragraphLength;
    }
    syncInlineStyle();
    // Text outside any paragraph, such as text directly in a cell, still counts as a block once.
    if (!m_blockHasText) {
        m_blockHasText = true;
        addBlock(m_lineHeight);
    }
    // The no-break space is written as an entity so it is not taken for a blank when the output is
    // read again.
    if (c == u'\u00a0')
        m_html += QLatin1String("&nbsp;");
    else if (c == u'<' || c == u'>' || c == u'&')
        m_html += escaped(QString(c));
    else
        m_html += c;

    // Scripts up to Common (digits, punctuation, marks) never count as a change. The first real
    // script of a paragraph sets m_script without counting.
    const int script = c.script();
    if (script > QChar::Script_Common && script != m_script) {
        // Each change of writing system starts a run of its own in the text
        // layout.
        if (m_script != 0 && check("script changes", ++m_scriptChanges, maxScriptChanges))
            addWeight(blockWeight());
        m_script = script;
    }
    check("word length", ++m_wordLength, maxWordLength);
    check("paragraph length", ++m_paragraphLength, maxParagraphLength);
    // A narrow cell may hold one character a line.
    if (m_tableDepth > 0) {
        addWeight(qint64(1) << (m_tableDepth - 1));
        addLines(m_lineHeight);
    }
}

// The paragraph's tag is written with its first text or line: an empty
// paragraph is left out.
void NoticeCheck::openParagraph(QLatin1String tag, const Attributes &attributes)
{
    // Any open paragraph ends first, so paragraphs never nest.
    closeParagraph();
    enterFlow();
    if (!isCheapToShow())
        return;
    const QString align = oneOf(attributeValue(attributes, QLatin1String("align")),
                                {"left", "right", "center", "justify"});
    m_paragraph = tag;
    m_paragraphStart = u'<' + tag;
    if (!align.isEmpty())
        m_paragraphStart += QLatin1String(" align=\"") + align + u'"';
    m_paragraphStart += u'>';
    // A heading takes three lines; addBlock adds the margin, giving the four that the limits
    // count.
    m_lineHeight = tag == QLatin1String("p") ? 1 : 3;
}

void NoticeCheck::writeParagraphStart()
{
    if (m_paragraphStart.isEmpty())
        return;
    m_html += m_paragraphStart;
    m_paragraphStart.clear();
    // The block is counted only now, so an empty paragraph costs nothing.
    addBlock(m_lineHeight);
    // Its first text adds no block of its own.
    m_blockHasText = true;
}

void NoticeCheck::closeParagraph()
{
    closeInlineStyle();
    // The end tag is written only when the start tag was, so an empty paragraph leaves no trace.
    if (!m_paragraph.isEmpty() && m_paragraphStart.isEmpty())
        m_html += QLatin1String("</") + m_paragraph + u'>';
    m_paragraph = QLatin1String();
    m_paragraphStart.clear();
    m_lineHeight = 1;
    // Word, paragraph and script counts are per paragraph; boxes call this too, so each cell and
    // item starts afresh.
    m_blockHasText = false;
    m_pendingSpace = false;
    m_wordLength = 0;
    m_paragraphLength = 0;
    m_scriptChanges = 0;
    m_script = 0;
}

void NoticeCheck::lineBreak()
{
    enterFlow();
    writeParagraphStart();
    if (!isCheapToShow())
        return;
    // The look is opened before the break, so a link or colour carries across it.
    syncInlineStyle();
    m_html += QLatin1String("<br />");
    addBlock(m_lineHeight);
    // Marked as having text, so the next character adds no block of its own. The cleared pending
    // space drops a blank after the break.
    m_blockHasText = true;
    m_pendingSpace = false;
    m_wordLength = 0;
}

void NoticeCheck::openList(QLatin1String tag)
{
    closeParagraph();
    enterFlow();
    if (!isCheapToShow())
        return;
    openBox(Box::List, tag);
    // The depth is checked after the list opens; an excess stops the constructor's loop.
    check("list depth", ++m_listDepth, maxListDepth);
}

void NoticeCheck::openItem()
{
    const qsizetype list = innermost(Box::List);
    // An "li" outside any list opens a "ul" for it.
    if (list < 0) {
        openList(QLatin1String("ul"));
    } else {
        // Closes the previous item and anything still open inside it.
        closeBoxesFrom(list + 1);
    }
    if (!isCheapToShow())
        return;
    // Either branch leaves the list as the last box.
    OpenBox &listBox = m_boxes.last();
    if (!check("list items", ++listBox.children, maxListItems))
        return;
    openBox(Box::Item, QLatin1String("li"));
}

void NoticeCheck::openTable(const Attributes &attributes)
{
    // A table started between the rows of another ends that one, as in a
    // web browser, rather than nesting in it: news items that each leave
    // their table open come out as tables one after another.
    const qsizetype top = m_boxes.size() - 1;
    // Only when a table or row is on top; a table inside a cell still nests.
    if (top >= 0 && (m_boxes[top].box == Box::Table || m_boxes[top].box == Box::Row))
        closeBoxesFrom(innermost(Box::Table));
    closeParagraph();
    enterFlow();
    if (!isCheapToShow())
        return;
    QString kept;
    const int border = boundedNumber(attributeValue(attributes, QLatin1String("border")), 0, 4);
    if (border >= 0)
        kept += QStringLiteral(" border=\"%1\"").arg(border);
    for (const char *spacing : {"cellpadding", "cellspacing"}) {
        const int value = boundedNumber(attributeValue(attributes, QLatin1String(spacing)), 0, 16);
        if (value >= 0)
            kept += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(spacing)).arg(value);
    }
    const QString width = attributeValue(attributes, QLatin1String("width")).trimmed();
    // Only percentages are kept: "50%" gives width="50%", and "300" or "120%" is dropped.
    if (width.endsWith(u'%')) {
        const int percent = boundedNumber(width.chopped(1), 1, 100);
        if (percent > 0)
            kept += QStringLiteral(" width=\"%1%\"").arg(percent);
    }
    openBox(Box::Table, QLatin1String("table"), kept);
    // The depth is checked after the table opens, so closeBoxesFrom lowers it again when it
    // closes.
    check("table depth", ++m_tableDepth, maxTableDepth);
}

void NoticeCheck::openRow()
{
    const qsizetype table = innermost(Box::Table);
    // A "tr" outside any table opens a table with no attributes.
    if (table < 0)
        openTable({});
    else
        closeBoxesFrom(table + 1);
    if (!isCheapToShow())
        return;
    openBox(Box::Row, QLatin1String("tr"));
    // The table sits just under the new row, whichever branch ran.
    OpenBox &tableBox = m_boxes[m_boxes.size() - 2];
    ++tableBox.children;
    countGrid(tableBox);
}

// The view fills every row of a table up to the table's most columns, an
// empty row too, and lays out each cell of that grid.
void NoticeCheck::countGrid(OpenBox &table)
{
    // Example: a first row of five cells makes five columns. Opening the second row makes ten grid
    // cells, so five more block weights are charged even though the row is still empty.
    const qint64 cells = qint64(table.children) * table.columns;
    if (cells > table.gridCells) {
        addWeight((cells - table.gridCells) * blockWeight());
        table.gridCells = cells;
    }
}

void NoticeCheck::openCell(QLatin1String tag, const Attributes &attributes)
{
    const qsizetype row = innermost(Box::Row);
    const qsizetype table = innermost(Box::Table);
    // innermost(Row) stops at the table, so a row it finds belongs to the current table; any cell
    // still open in it is closed. Otherwise a row (and, if needed, a table) is opened.
    if (row >= 0 && row > table)
        closeBoxesFrom(row + 1);
    else
        openRow();
    if (!isCheapToShow())
        return;
    QString kept;
    int columns = 1;
    // Cells that span rows are left out: the layout's cost grows with the
    // rows they overlap.
    const int span = boundedNumber(attributeValue(attributes, QLatin1String("colspan")), 1, maxSpan);
    // Only spans of 2 to maxSpan are written; each counts as that many columns for the row and the
    // grid.
    if (span > 1) {
        kept += QStringLiteral(" colspan=\"%1\"").arg(span);
        columns = span;
    }
    const QString align = oneOf(attributeValue(attributes, QLatin1String("align")), {"left", "right", "center"});
    if (!align.isEmpty())
        kept += QLatin1String(" align=\"") + align + u'"';
    const QString valign = oneOf(attributeValue(attributes, QLatin1String("valign")), {"top", "middle", "bottom"});
    if (!valign.isEmpty())
        kept += QLatin1String(" valign=\"") + valign + u'"';
    OpenBox &rowBox = m_boxes.last();
    // The row's children count columns, spans included.
    rowBox.children += columns;
    if (!check("columns", rowBox.children, maxColumns))
        return;
    OpenBox &tableBox = m_boxes[m_boxes.size() - 2];
    tableBox.columns = qMax(tableBox.columns, rowBox.children);
    countGrid(tableBox);
    if (isCheapToShow())
        openBox(Box::Cell, tag, kept);
}

void NoticeCheck::openBox(Box box, QLatin1String tag, const QString &attributes)
{
    // A box never sits inside a paragraph, so any open paragraph ends before the box's tag is
    // written.
    closeParagraph();
    m_html += u'<' + tag + attributes + u'>';
    m_boxes.append({box, tag, 0});
    addBlock();
}

qsizetype NoticeCheck::innermost(Box box) const
{
    for (qsizetype i = m_boxes.size() - 1; i >= 0; --i) {
        if (m_boxes[i].box == box)
            return i;
        // Boxes inside a table are never matched with boxes outside it. A search for a table
        // passes this test first, so it goes through the whole stack.
        if (m_boxes[i].box == Box::Table)
            return -1;
    }
    return -1;
}

void NoticeCheck::closeBoxesFrom(qsizetype index)
{
    if (index < 0)
        return;
    // The paragraph inside the innermost box ends before the boxes do, keeping the end tags in
    // order.
    closeParagraph();
    while (m_boxes.size() > index) {
        const OpenBox box = m_boxes.takeLast();
        // Depths follow the stack, so blockWeight and the depth limits see only the tables and
        // lists still open.
        if (box.box == Box::Table)
            --m_tableDepth;
        if (box.box == Box::List)
            --m_listDepth;
        m_html += QLatin1String("</") + box.tag + u'>';
    }
}

void NoticeCheck::enterFlow()
{
    if (m_boxes.isEmpty())
        return;
    switch (m_boxes.constLast().box) {
    case Box::Table:
    case Box::Row:
        // Text or a block directly in a table or row gets a cell of its own.
        openCell(QLatin1String("td"), {});
        break;
    case Box::List:
        openItem();
        break;
    case Box::Cell:
    case Box::Item:
        break;
    }
}

const NoticeCheck::InlineStyle &NoticeCheck::wantedStyle()
{
    // Every character asks for the style, so it is rebuilt only after a tag has changed a counter
    // or stack.
    if (m_wantedIsCurrent)
        return m_wanted;
    m_wantedIsCurrent = true;
    InlineStyle &style = m_wanted;
    style = InlineStyle();
    style.bold = m_bold > 0;
    style.italic = m_italic > 0;
    style.underline = m_underline > 0;
    if (!m_colours.isEmpty())
        style.colour = m_colours.constLast();
    if (!m_links.isEmpty())
        style.link = m_links.constLast();
    return style;
}

// The text's look is written afresh wherever it changes, its elements
// always nested in one order, so no element of it is ever left open.
void NoticeCheck::syncInlineStyle()
{
    const InlineStyle &wanted = wantedStyle();
    if (m_inlineOpen && wanted == m_emitted)
        return;
    // Each look starts a text fragment of its own.
    if (!(wanted == InlineStyle()))
        addWeight(2 * blockWeight());
    // Elements open in the order a, font, b, i, u and closeInlineStyle shuts them in reverse, so
    // they always nest.
    closeInlineStyle();
    if (!wanted.link.isEmpty())
        m_html += QLatin1String("<a href=\"") + escaped(wanted.link) + QLatin1String("\">");
    if (!wanted.colour.isEmpty())
        m_html += QLatin1String("<font color=\"") + wanted.colour + QLatin1String("\">");
    if (wanted.bold)
        m_html += QLatin1String("<b>");
    if (wanted.italic)
        m_html += QLatin1String("<i>");
    if (wanted.underline)
        m_html += QLatin1String("<u>");
    m_emitted = wanted;
    m_inlineOpen = true;
}

void NoticeCheck::closeInlineStyle()
{
    if (!m_inlineOpen)
        return;
    if (m_emitted.underline)
        m_html += QLatin1String("</u>");
    if (m_emitted.italic)
        m_html += QLatin1String("</i>");
    if (m_emitted.bold)
        m_html += QLatin1String("</b>");
    if (!m_emitted.colour.isEmpty())
        m_html += QLatin1String("</font>");
    if (!m_emitted.link.isEmpty())
        m_html += QLatin1String("</a>");
    m_inlineOpen = false;
}

// A block in a table costs several outside: each table lays out its cells
// more than once.
qint64 NoticeCheck::blockWeight() const
{
    // 1 outside a table, then 6, 12, 24 and 48 at depths 1 to 4.
    return m_tableDepth == 0 ? 1 : qint64(3) << m_tableDepth;
}

// A block takes its line and the margin below it.
void NoticeCheck::addBlock(int lineHeight)
{
    // Lines are added only while the weight stays within its limit, so only the first measure
    // passed is recorded.
    if (addWeight(blockWeight()))
        addLines(lineHeight + 1);
}

bool NoticeCheck::addWeight(qint64 weight)
{
    m_layoutWeight += weight;
    return check("layout weight", m_layoutWeight, maxLayoutWeight);
}

void NoticeCheck::addLines(qint64 lines)
{
    m_lines += lines;
    check("lines", m_lines, maxLines);
}

bool NoticeCheck::check(const char *measure, qint64 found, qint64 limit)
{
    // Only the first excess is kept; later ones still return false so callers stop their work.
    if (found <= limit)
        return true;
    if (isCheapToShow())
        m_excess = {measure, found, limit};
    return false;
}
