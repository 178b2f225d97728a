#pragma once
// Stand-in for the media browser's FolderDropZone and _first_dropped_folder
// (ui/browser) until they land: only what the landing page and the window's
// drag handlers use. Replace with "ui/browser/folder_drop_zone.h".
#include <QPixmap>
#include <QString>
#include <QWidget>

class QMimeData;

namespace tidyfold::seams {

// The cleaned local path of the first existing folder among the dropped URLs,
// or the empty string.
QString _first_dropped_folder(const QMimeData *mime_data);

class FolderDropZone : public QWidget {
    Q_OBJECT
public:
    explicit FolderDropZone(QWidget *parent = nullptr, const QPixmap &icon = QPixmap());

Q_SIGNALS:
    void folderDropped(const QString &folder);
    void browseRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

}  // namespace tidyfold::seams
