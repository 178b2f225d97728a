/*
 * Turns a folder drop into folderDropped and a left click into browseRequested. Drag enter and
 * drop ask the same helper whether the data holds a usable folder, so both apply one rule. No
 * result is kept between the two events.
 */
#include "ui/shell/seam_folder_drop_zone.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace tidyfold::seams {

QString _first_dropped_folder(const QMimeData *mime_data)
{
    if (!mime_data || !mime_data->hasUrls())
        return {};
    for (const QUrl &url : mime_data->urls()) {
        // toLocalFile is empty for a URL that is not a local file, such as a web link, so those
        // are skipped.
        const QString path = url.toLocalFile();
        // Plain files and paths that do not exist are passed over, and the first folder wins:
        // photo.jpg followed by /data/a/../pics gives /data/pics.
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    return {};
}

FolderDropZone::FolderDropZone(QWidget *parent, const QPixmap &icon) : QWidget(parent)
{
    setObjectName(QStringLiteral("folderDropZone"));
    // A QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground, true);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 36, 48, 36);
    auto *icon_label = new QLabel(this);
    icon_label->setObjectName(QStringLiteral("folderDropIcon"));
    icon_label->setPixmap(icon);
    icon_label->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Drop your library folder here"), this);
    title->setObjectName(QStringLiteral("folderDropTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto *footer = new QLabel(QStringLiteral("or click to choose a folder"), this);
    footer->setObjectName(QStringLiteral("folderDropFooter"));
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_label);
    layout->addWidget(title);
    layout->addWidget(footer);
}

void FolderDropZone::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT browseRequested();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FolderDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers the later drop only if the drag was accepted, so refusing here also keeps
    // dropEvent from running.
    if (!_first_dropped_folder(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void FolderDropZone::dropEvent(QDropEvent *event)
{
    // Looked up again because the folder may have vanished since the drag entered.
    const QString folder = _first_dropped_folder(event->mimeData());
    if (folder.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT folderDropped(folder);
}

}  // namespace tidyfold::seams
