#include "noticebrowser.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QImage>
#include <QUrl>

NoticeBrowser::NoticeBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    // The view follows no link itself: a link of another scheme would run
    // whatever the player's system has registered for it.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &NoticeBrowser::followLink);
}

void NoticeBrowser::showNotice(const QString &html)
{
    show();
    setHtml(html);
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

void NoticeBrowser::followLink(const QUrl &link)
{
    const QString scheme = link.scheme();
    if ((scheme == u"http" || scheme == u"https") && !link.host().isEmpty()) {
        QDesktopServices::openUrl(link);
        return;
    }
    if (scheme.isEmpty() && link.host().isEmpty() && link.path().isEmpty() && link.hasFragment())
        scrollToAnchor(link.fragment());
}
