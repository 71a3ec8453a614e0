#ifndef NOTICEBROWSER_H
#define NOTICEBROWSER_H

#include <QTextBrowser>

// The view of the community's notice. The notice comes from the web, so the
// view loads nothing for it, neither from the player's machine nor from the
// launcher's own resources: an image or a style sheet that it names stays
// empty (its allowed form names none). Links to the web open in the
// desktop's browser; a link within the notice only scrolls to its anchor.
class NoticeBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit NoticeBrowser(QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

protected:
    void doSetSource(const QUrl &name, QTextDocument::ResourceType type) override;
};

#endif
