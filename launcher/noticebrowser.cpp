#include "noticebrowser.h"

#include <QByteArray>
#include <QUrl>

namespace {

bool isOwnResource(const QUrl &name)
{
    return name.scheme() == QLatin1String("qrc")
        || (name.scheme().isEmpty() && name.path().startsWith(QLatin1String(":/")));
}

} // namespace

NoticeBrowser::NoticeBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
}

QVariant NoticeBrowser::loadResource(int type, const QUrl &name)
{
    if (isOwnResource(name))
        return QTextBrowser::loadResource(type, name);
    // An empty value, not a null one: on a null one the document would go on
    // and read the file itself.
    return QByteArray();
}

void NoticeBrowser::doSetSource(const QUrl &name, QTextDocument::ResourceType type)
{
    Q_UNUSED(type);
    if (name.path().isEmpty() && name.hasFragment())
        scrollToAnchor(name.fragment());
}
