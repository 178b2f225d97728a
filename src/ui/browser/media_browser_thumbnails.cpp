// The media browser's thumbnails (asked for the rows on show, read off the GUI
// thread by the loader) and its previews of single files.
#include "ui/browser/media_browser.h"
#include "ui/browser/media_browser_parts.h"

#include "ui/browser/browser_list_widget.h"
#include "ui/browser/media_preview.h"
#include "ui/browser/thumbnail_cache.h"
#include "ui/browser/thumbnail_loader.h"
#include "platform/file_status.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace tidyfold {

using namespace media_browser_parts;

// A scroll repaints the viewport, so Paint covers scrolling as well as new rows. The event always
// goes on to QObject, so the grid still handles it.
bool MediaBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (browser_grid && watched == browser_grid->viewport()
        && (event->type() == QEvent::Paint || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        schedule_thumbnail_pass();
    return QObject::eventFilter(watched, event);
}

// Folds a burst of paint and resize events into one pass. The zero timer runs it from the event
// loop, after the current event, so icons are not changed in the middle of a paint.
void MediaBrowser::schedule_thumbnail_pass()
{
    if (m_thumb_pass_scheduled)
        return;
    m_thumb_pass_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, so a repaint caused by the icons it sets can schedule another.
        // That chain ends because rows marked requested or done are skipped.
        m_thumb_pass_scheduled = false;
        request_visible_thumbnails();
    });
}

std::pair<int, int> MediaBrowser::_visible_browser_rows() const
{
    if (!browser_grid || browser_grid->count() == 0)
        return {-1, -1};
    const int n = browser_grid->count();
    const QRect view = browser_grid->viewport()->rect();
    auto rect = [this](int row) { return browser_grid->visualItemRect(browser_grid->item(row)); };
    // Both ends are tested because one empty rectangle alone does not prove that the grid has no
    // layout.
    if (rect(0).isEmpty() && rect(n - 1).isEmpty())
        return {-1, -1};  // not laid out yet
    // In the wrapping icon grid, rows run left to right, line by line, so the
    // top edge never decreases with the row: binary searches find the range.
    int lo = 0, hi = n - 1, first = n;
    // Finds the first row whose bottom edge reaches the view. With four 100 px items per line,
    // scrolled by 150 px in a 250 px high view, rows 0 to 3 end at -51 and row 4 at 49, so first
    // is 4. The second search gives 15, as row 16 starts at 250, below the view's bottom edge of
    // 249.
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (rect(mid).bottom() >= view.top()) {
            first = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    lo = 0, hi = n - 1;
    int last = -1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (rect(mid).top() <= view.bottom()) {
            last = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // Happens when no item touches the view, for instance when all of them lie above it and first
    // is still n.
    if (first > last)
        return {-1, -1};
    return {first, last};
}

void MediaBrowser::request_visible_thumbnails()
{
    if (!browser_grid || !browser_grid->isVisible() || browser_grid->count() == 0)
        return;
    const auto [first, last] = _visible_browser_rows();
    if (first < 0)
        return;
    const int n = browser_grid->count();
    // One screenful is read ahead on either side. With rows 20 to 39 of 50 on show, screen is 20
    // and the range becomes 0 to 49.
    const int screen = last - first + 1;
    const int lo = std::max(0, first - screen);
    const int hi = std::min(n - 1, last + screen);

    // Rows that scrolled far away are not read; they are asked for again when
    // they come back.
    const QList<int> dropped = m_loader->prune([lo, hi](int row) { return row >= lo && row <= hi; });
    // Dropped rows must go back to ThumbNone. Left as requested, they would be skipped by each
    // later pass and keep their placeholder.
    for (int row : dropped)
        if (row >= 0 && size_t(row) < m_thumb_state.size())
            m_thumb_state[size_t(row)] = ThumbNone;

    // Request order is the rows on show, then those below, then those above starting with the
    // nearest.
    QList<int> order;
    for (int row = first; row <= last; ++row)
        order << row;
    for (int row = last + 1; row <= hi; ++row)
        order << row;
    for (int row = first - 1; row >= lo; --row)
        order << row;

    const QSize box(std::max(64, browser_grid->iconSize().width()), std::max(64, browser_grid->iconSize().height()));
    QList<ThumbnailRequest> requests;
    for (int row : order) {
        if (size_t(row) >= m_thumb_state.size() || m_thumb_state[size_t(row)] != ThumbNone)
            continue;
        QListWidgetItem *item = browser_grid->item(row);
        const QString path = item_path(item);
        // Marked done without a read, so later passes pass over it and the item keeps the icon it
        // has.
        if (!_is_image_path(path)) {
            m_thumb_state[size_t(row)] = ThumbDone;
            continue;
        }
        // Only rows on show are looked up here, which limits the file status calls made on the GUI
        // thread; the margin rows go straight to the loader.
        if (row >= first && row <= last) {
            // A picture already in the cache is shown at once.
            if (const auto status = platform::file_status(path, true)) {
                // Modification time and size are part of the key, so a file changed on disk misses
                // its old picture.
                const ThumbnailKey key{path, box.width(), box.height(), status->mtime_ns, status->size};
                if (const auto hit = _media_thumbnail_cache->find(key)) {
                    item->setIcon(QIcon(QPixmap::fromImage(*hit)));
                    m_thumb_state[size_t(row)] = ThumbDone;
                    continue;
                }
            }
        }
        m_thumb_state[size_t(row)] = ThumbRequested;
        requests << ThumbnailRequest{m_generation, row, path, box.width(), box.height()};
    }
    m_loader->request(requests);
}

void MediaBrowser::on_thumbnail_ready(qint64 generation, int row, const QString &path, const QImage &image)
{
    // Results arrive later, when the grid may have been refilled or shortened. Generation, row
    // range and path must all still match, or the picture would land on another file's item.
    if (generation != m_generation || !browser_grid || row < 0 || row >= browser_grid->count())
        return;
    QListWidgetItem *item = browser_grid->item(row);
    if (item_path(item) != path)
        return;
    // Set for a null image too: a failed read keeps the present icon and is not asked for again by
    // the next pass.
    m_thumb_state[size_t(row)] = ThumbDone;
    if (!image.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(image)));
}

QPixmap MediaBrowser::fallback_icon_pixmap(bool video)
{
    QPixmap &cached = video ? m_video_icon : m_file_icon;
    // Each icon is made on first use and kept. A null one from the style is not settled, so the
    // next call asks again.
    if (cached.isNull()) {
        QStyle *style = m_ctx.window ? m_ctx.window->style() : QApplication::style();
        cached = style->standardIcon(video ? QStyle::SP_MediaPlay : QStyle::SP_FileIcon).pixmap(42, 42);
        // An icon theme without a 42 px size gives a smaller one: bring it to size.
        if (!cached.isNull() && cached.size() != QSize(42, 42))
            cached = cached.scaled(42, 42, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return cached;
}

// ---------------------------------------------------------------- previews

QPixmap MediaBrowser::_media_preview_pixmap(const QString &path, int target_w, int target_h, bool fallback_icon)
{
    // An image that cannot be read gives a null pixmap even with fallback_icon set; the icon is
    // only for paths that are not images.
    if (_is_image_path(path))
        return QPixmap::fromImage(_read_image_preview(path, target_w, target_h, _media_thumbnail_cache.get()));
    if (fallback_icon)
        return fallback_icon_pixmap(_is_video_path(path));
    return QPixmap();
}

// Returns the index really shown, so the caller can adopt it: index 7 with three paths shows the
// last one, sets the counter to "3 / 3" and returns 2. An empty list returns 0.
int MediaBrowser::_render_paths_preview(const QStringList &paths, int index, QLabel *label, QLabel *counter)
{
    const int n = int(paths.size());
    if (n == 0) {
        label->setPixmap(QPixmap());
        if (label->text().isEmpty())
            label->setText(QStringLiteral("Preview"));
        counter->setText(QStringLiteral("0 / 0"));
        return 0;
    }
    const int i = std::clamp(index, 0, n - 1);
    counter->setText(QStringLiteral("%1 / %2").arg(i + 1).arg(n));
    const int box_w = std::max(560, label->width() - 12);
    const int box_h = std::max(320, label->height() - 12);
    // No fallback icon is wanted here, so a null pixmap leads to the "unavailable" text.
    const QPixmap px = _media_preview_pixmap(paths.at(i), box_w, box_h, false);
    if (px.isNull()) {
        label->setPixmap(QPixmap());
        label->setText(QStringLiteral("Preview unavailable"));
        return i;
    }
    label->setText(QString());
    // Scaled again because the preview may not fit yet: a picture turned by its orientation was
    // sized before the turn, and one of undeclared size comes at full size.
    label->setPixmap(px.scaled(box_w, box_h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return i;
}


}  // namespace tidyfold
