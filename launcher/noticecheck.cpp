#include "noticecheck.h"

namespace {

// Elements that cannot hold others; the view closes them at once.
bool isVoid(QStringView name)
{
    return name == u"br" || name == u"hr" || name == u"img" || name == u"meta";
}

// Elements that start a new paragraph of the layout.
bool isBlock(QStringView name)
{
    static const QLatin1String blocks[] = {
        QLatin1String("address"), QLatin1String("blockquote"), QLatin1String("body"),
        QLatin1String("caption"), QLatin1String("center"), QLatin1String("dd"),
        QLatin1String("div"), QLatin1String("dl"), QLatin1String("dt"),
        QLatin1String("h1"), QLatin1String("h2"), QLatin1String("h3"),
        QLatin1String("h4"), QLatin1String("h5"), QLatin1String("h6"),
        QLatin1String("hr"), QLatin1String("html"), QLatin1String("li"),
        QLatin1String("ol"), QLatin1String("p"), QLatin1String("pre"),
        QLatin1String("table"), QLatin1String("tbody"), QLatin1String("td"),
        QLatin1String("tfoot"), QLatin1String("th"), QLatin1String("thead"),
        QLatin1String("tr"), QLatin1String("ul"),
    };
    for (QLatin1String block : blocks) {
        if (name == block)
            return true;
    }
    return false;
}

bool isList(QStringView name)
{
    return name == u"ul" || name == u"ol";
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':';
}

} // namespace

NoticeCheck::NoticeCheck(QStringView html)
{
    qsizetype pos = 0;
    while (pos < html.size() && isCheapToShow()) {
        const QChar c = html[pos++];
        if (c == u'<')
            scanTag(html, pos);
        else
            text(c);
    }
}

// Every '<' starts a tag, as in the view's parser.
void NoticeCheck::scanTag(QStringView html, qsizetype &pos)
{
    if (html.mid(pos).startsWith(u"!--")) {
        const qsizetype end = html.indexOf(u"-->", pos + 3);
        pos = end < 0 ? html.size() : end + 3;
        return;
    }
    const bool isEnd = pos < html.size() && html[pos] == u'/';
    if (isEnd || (pos < html.size() && html[pos] == u'!'))
        ++pos;
    while (pos < html.size() && html[pos].isSpace())
        ++pos;
    const qsizetype nameStart = pos;
    while (pos < html.size() && isNameCharacter(html[pos]))
        ++pos;
    const QString name = html.mid(nameStart, pos - nameStart).toString().toLower();

    // The attributes, up to the '>' that is not inside a quoted value.
    QChar quote;
    QChar last;
    while (pos < html.size()) {
        const QChar c = html[pos++];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            break;
        } else if (!c.isSpace()) {
            last = c;
        }
    }
    if (name.isEmpty() || html[nameStart - 1] == u'!')
        return;
    if (isEnd)
        endTag(name);
    else
        startTag(name, last == u'/');
}

void NoticeCheck::startTag(const QString &name, bool closedAtOnce)
{
    // A line break ends a word but not the paragraph.
    if (isBlock(name))
        m_paragraphLength = 0;
    if (isBlock(name) || name == u"br")
        m_wordLength = 0;

    if (name == u"td" || name == u"th") {
        if (!closeAbove({QLatin1String("tr")})) {
            open(QStringLiteral("table"));
            open(QStringLiteral("tr"));
        }
    } else if (name == u"tr") {
        if (!closeAbove({QLatin1String("table"), QLatin1String("thead"), QLatin1String("tbody"),
                         QLatin1String("tfoot")}))
            open(QStringLiteral("table"));
    } else if (name == u"thead" || name == u"tbody" || name == u"tfoot" || name == u"caption") {
        if (!closeAbove({QLatin1String("table")}))
            closeFrom(0);
    } else if (name == u"dt") {
        if (!closeAbove({QLatin1String("dl")}))
            closeFrom(0);
    } else if (name == u"dd") {
        if (!closeAbove({QLatin1String("dt"), QLatin1String("dl")}))
            closeFrom(0);
    } else if (name == u"li") {
        if (!m_open.isEmpty() && m_open.constLast().name == u"li")
            closeFrom(m_open.size() - 1);
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (isList(m_open[i].name)) {
                if (!check("list items", ++m_open[i].listItems, maxListItems))
                    return;
                break;
            }
        }
    } else if (name == u"p") {
        // A paragraph closes the inline elements up to its block, and that
        // block when it is a paragraph itself.
        qsizetype i = m_open.size() - 1;
        while (i >= 0 && !isBlock(m_open[i].name))
            --i;
        if (i >= 0 && m_open[i].name == u"p")
            closeFrom(i);
    }

    if (!isCheapToShow())
        return;
    if (isVoid(name) || closedAtOnce) {
        // The element and the node that follows it.
        addNodes(2);
        return;
    }
    open(name);
    m_inStyle = name == u"style";
}

void NoticeCheck::endTag(const QString &name)
{
    if (isBlock(name)) {
        m_paragraphLength = 0;
        m_wordLength = 0;
    }
    m_inStyle = false;
    for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
        if (m_open[i].name == name) {
            closeFrom(i);
            // After an end tag the view starts a new node for what follows.
            addNodes(1);
            return;
        }
    }
}

void NoticeCheck::text(QChar c)
{
    if (m_inStyle) {
        if (c == u'{') {
            ++m_styleRules;
            addNodes(0);
        }
        return;
    }
    if (c.isSpace()) {
        m_wordLength = 0;
    } else if (!check("word length", ++m_wordLength, maxWordLength)) {
        return;
    }
    check("paragraph length", ++m_paragraphLength, maxParagraphLength);
}

void NoticeCheck::open(const QString &name)
{
    m_open.append({name, 0});
    if (name == u"table")
        ++m_tableDepth;
    if (isList(name))
        ++m_listDepth;
    if (check("table depth", m_tableDepth, maxTableDepth)
        && check("list depth", m_listDepth, maxListDepth)
        && check("nesting depth", m_open.size(), maxNestingDepth))
        addNodes(1);
}

bool NoticeCheck::closeAbove(std::initializer_list<QLatin1String> names)
{
    for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
        for (QLatin1String name : names) {
            if (m_open[i].name == name) {
                closeFrom(i + 1);
                return true;
            }
        }
    }
    return false;
}

void NoticeCheck::closeFrom(qsizetype index)
{
    while (m_open.size() > index) {
        const QString &name = m_open.constLast().name;
        if (name == u"table")
            --m_tableDepth;
        if (isList(name))
            --m_listDepth;
        m_open.removeLast();
    }
}

void NoticeCheck::addNodes(int count)
{
    // The table depth is at most maxTableDepth here.
    m_nodeWeight += qint64(count) << m_tableDepth;
    // Each rule of the style sheets is tried on every element.
    const qint64 weight = m_nodeWeight * (64 + m_styleRules) / 64;
    check("layout weight", weight, maxLayoutWeight);
}

bool NoticeCheck::check(const char *measure, qint64 found, qint64 limit)
{
    if (found <= limit)
        return true;
    if (isCheapToShow())
        m_excess = {measure, found, limit};
    return false;
}
