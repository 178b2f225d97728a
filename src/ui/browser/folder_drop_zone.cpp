/*
 * Builds a clickable card that turns a folder drag or a left click into a signal. One helper finds
 * the first folder in the dragged URLs, and the enter, move and drop handlers call it afresh, so
 * no path is kept between events. Entering with a folder turns on the highlight through a style
 * property, and leaving or dropping turns it off. The path goes out with the drop signal, while a
 * click only asks for browsing and carries no path.
 */
#include "ui/browser/folder_drop_zone.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <algorithm>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace tidyfold {

QString _first_dropped_folder(const QMimeData *mime_data)
{
    if (!mime_data || !mime_data->hasUrls())
        return QString();
    const QList<QUrl> urls = mime_data->urls();
    for (const QUrl &url : urls) {
        const QString local = url.toLocalFile();
        // A URL that is not a local file gives an empty path, and plain files fail isDir, so a
        // mixed drag still yields its first folder.
        if (local.isEmpty() || !QFileInfo(local).isDir())
            continue;
        // cleanPath folds "." and "..", doubled separators and a trailing one
        // (but keeps the root "/"); the path is not made absolute.
        return QDir::cleanPath(local);
    }
    return QString();
}

FolderDropZone::FolderDropZone(QWidget *parent, const QPixmap &icon)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("folderDropZone"));
    // A QWidget subclass paints no style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(320);
    setMinimumWidth(720);
    setMaximumWidth(780);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(42, 42, 42, 42);
    layout->setSpacing(14);

    auto make_label = [this](const char *name, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        // Clicks on the texts fall through to the zone, whose press handler then covers the whole
        // card.
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        return label;
    };

    QLabel *icon_label = make_label("folderDropIcon", QString());
    QPixmap emblem = icon;
    if (emblem.isNull())
        emblem = QGuiApplication::windowIcon().pixmap(72, 72);
    icon_label->setPixmap(emblem);

    QLabel *title = make_label("folderDropTitle", QStringLiteral("Drag and drop a folder here"));
    QLabel *subtitle = make_label(
        "folderDropSubtitle",
        QStringLiteral("Sorting | Organizer | Duplicate Finder | Similar Grouping | People Finder | Advanced Cleanup"));
    subtitle->setWordWrap(false);
    QLabel *footer = make_label("folderDropFooter", QStringLiteral("You can also click here to browse for a folder."));

    layout->addStretch(1);
    layout->addWidget(icon_label, 0, Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addWidget(footer);
    layout->addStretch(1);
}

void FolderDropZone::showEvent(QShowEvent *event)
{
    // Polishing first applies the style sheet font, without which the size hint could be too
    // small. With side margins of 42 each, a widest label of 800 gives a maximum of 884, while 600
    // gives 684 and the limit stays 780.
    int widest = 0;
    for (QLabel *label : findChildren<QLabel *>()) {
        label->ensurePolished();
        widest = std::max(widest, label->sizeHint().width());
    }
    const QMargins margins = layout()->contentsMargins();
    setMaximumWidth(std::max(780, widest + margins.left() + margins.right()));
    QWidget::showEvent(event);
}

void FolderDropZone::_set_drag_active(bool active)
{
    setProperty("dragActive", active);
    // A style sheet rule that depends on a property is not evaluated again when the property
    // changes, so the style is removed and reapplied.
    style()->unpolish(this);
    style()->polish(this);
    update();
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
    if (!_first_dropped_folder(event->mimeData()).isEmpty()) {
        _set_drag_active(true);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FolderDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (!_first_dropped_folder(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void FolderDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    _set_drag_active(false);
    QWidget::dragLeaveEvent(event);
}

void FolderDropZone::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so the highlight must be cleared here, whether
    // or not a folder is found.
    _set_drag_active(false);
    const QString folder = _first_dropped_folder(event->mimeData());
    if (!folder.isEmpty()) {
        Q_EMIT folderDropped(folder);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

}  // namespace tidyfold
