#ifndef NOTICEBROWSER_H
#define NOTICEBROWSER_H

#include <QTextBrowser>

// The view of the community's notice. The notice comes from the web, so the
// view reads nothing of the player's machine for it: an image, a style sheet
// or a link that names a local file or a relative path stays empty; only the
// launcher's own compiled-in resources are loaded. Links to the web open in
// the desktop's browser; a link within the notice only scrolls to its anchor.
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
