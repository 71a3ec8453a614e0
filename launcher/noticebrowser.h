#ifndef NOTICEBROWSER_H
#define NOTICEBROWSER_H

#include <QTextBrowser>

// The view of the community's notice, which shows the notice as its author
// wrote it, in Qt's rich text. The notice comes from the web, so the view
// loads nothing for it, neither from the player's machine nor from the
// launcher's own resources: a picture or a style sheet that it names stays
// empty. Only links to web pages leave the launcher, in the desktop's
// browser; a link within the notice scrolls to its anchor, and a link of any
// other kind does nothing.
class NoticeBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit NoticeBrowser(QWidget *parent = nullptr);

    // Shown first, so that the notice is laid out once, at the view's size.
    void showNotice(const QString &html);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    void followLink(const QUrl &link);
};

#endif
