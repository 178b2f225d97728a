#pragma once
// The landing page's card: drop a folder on it or click it to choose one.
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QMimeData;

namespace tidyfold {

// The cleaned local path of the first existing folder among the dropped URLs,
// or the empty string when the drag carries none.
QString _first_dropped_folder(const QMimeData *mime_data);

class FolderDropZone : public QWidget {
    Q_OBJECT
public:
    // `icon` is the application emblem shown at the top (72 px); when it is
    // null the application's window icon is used.
    explicit FolderDropZone(QWidget *parent = nullptr, const QPixmap &icon = QPixmap());

    void _set_drag_active(bool active);

Q_SIGNALS:
    void folderDropped(const QString &folder);
    void browseRequested();

protected:
    // Widens the zone (beyond its usual 780 pixels) until every text fits in
    // the font it is drawn with.
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

}  // namespace tidyfold
