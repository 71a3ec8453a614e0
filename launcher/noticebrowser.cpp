#include "noticebrowser.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>

NoticeBrowser::NoticeBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
}

QVariant NoticeBrowser::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    // Something empty, never nothing: on nothing the document would read the
    // file itself, and the image drawer would load a picture by its name.
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QByteArray();
}

void NoticeBrowser::doSetSource(const QUrl &name, QTextDocument::ResourceType type)
{
    Q_UNUSED(type);
    if (name.path().isEmpty() && name.hasFragment())
        scrollToAnchor(name.fragment());
}
