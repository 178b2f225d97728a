/*
 * Paints the emblem and, should that give nothing, walks lists of icon files. The SVG list comes
 * before the ICO list, and within each the copy beside the program comes before the compiled-in
 * one. Nothing is cached, so each request paints anew. Painting uses QPixmap, so the icon
 * functions need a running QGuiApplication and belong on the GUI thread.
 */
#include "ui/common/app_icon.h"

#include "app/constants.h"

#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <mutex>

// Resources of a static library must be registered by hand; Q_INIT_RESOURCE
// may not be used inside a namespace.
static void init_tidyfold_icon_resources()
{
    static std::once_flag once;
    // If several threads arrive together, one registers and the others wait until it has finished.
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace tidyfold {

void ensure_icon_resources() { init_tidyfold_icon_resources(); }

namespace {

const QString ICON_TILE_COLOR = QStringLiteral("#D9C2A1");
const QString SVG_NAME = QStringLiteral("tidyfold-shield.svg");
const QString ICO_NAME = QStringLiteral("tidyfold-shield.ico");

QStringList candidates(const QString &name)
{
    // Must come before the paths are used, or the ":/icons/" entry would not be found.
    init_tidyfold_icon_resources();
    QStringList out;
    // The program's folder is known only once the application object exists; before that the list
    // holds just the resource path.
    if (QCoreApplication::instance())
        out << QCoreApplication::applicationDirPath() + QStringLiteral("/icons/") + name;
    out << QStringLiteral(":/icons/") + name;
    return out;
}

QIcon icon_from_files(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        QIcon icon(path);
        if (!icon.isNull())
            return icon;
    }
    return {};
}

QPixmap pixmap_from_files(const QStringList &paths, int size)
{
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        QIcon icon(path);
        if (icon.isNull())
            continue;
        QPixmap pm = icon.pixmap(size, size);
        // An icon made from a file name can be non-null and still fail to render, so the pixmap
        // decides whether the next path is tried.
        if (!pm.isNull())
            return pm;
    }
    return {};
}

}  // namespace

QStringList app_icon_svg_candidates() { return candidates(SVG_NAME); }
QStringList app_icon_ico_candidates() { return candidates(ICO_NAME); }

QIcon _build_fallback_app_icon()
{
    QPixmap canvas(256, 256);
    // A new pixmap's content is undefined; without this the corners outside the rounded tile could
    // show leftovers.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(ICON_TILE_COLOR));
    painter.drawRoundedRect(QRectF(0, 0, 256, 256), 56, 56);

    const QColor accent(ACCENT_COLOR);
    painter.setPen(QPen(accent, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Seven corners, mirrored about x = 128; drawPolygon joins the last to the first.
    const QPolygonF arrow({QPointF(108, 40), QPointF(148, 40), QPointF(148, 88), QPointF(174, 88),
                           QPointF(128, 134), QPointF(82, 88), QPointF(108, 88)});
    painter.drawPolygon(arrow);

    // The bars share the arrow's axis: 52 + 152 / 2, 74 + 108 / 2 and 98 + 60 / 2 all give 128. A
    // bar made wider must start further left by half the added width.
    painter.setBrush(accent);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(52, 156, 152, 18), 8, 8);
    painter.drawRoundedRect(QRectF(74, 190, 108, 18), 8, 8);
    painter.drawRoundedRect(QRectF(98, 224, 60, 14), 7, 7);
    // Painting has to end before the icon takes the pixmap.
    painter.end();
    return QIcon(canvas);
}

QIcon app_icon()
{
    QIcon icon = _build_fallback_app_icon();
    if (!icon.isNull())
        return icon;
    icon = icon_from_files(app_icon_svg_candidates());
    if (!icon.isNull())
        return icon;
    icon = icon_from_files(app_icon_ico_candidates());
    if (!icon.isNull())
        return icon;
    return _build_fallback_app_icon();
}

QPixmap app_icon_pixmap(int size)
{
    QIcon icon = _build_fallback_app_icon();
    if (!icon.isNull()) {
        QPixmap pm = icon.pixmap(size, size);
        if (!pm.isNull())
            return pm;
    }
    QPixmap pm = pixmap_from_files(app_icon_svg_candidates(), size);
    if (!pm.isNull())
        return pm;
    pm = pixmap_from_files(app_icon_ico_candidates(), size);
    if (!pm.isNull())
        return pm;
    icon = _build_fallback_app_icon();
    return icon.isNull() ? QPixmap() : icon.pixmap(size, size);
}

}  // namespace tidyfold
