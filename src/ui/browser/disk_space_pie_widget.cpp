/*
 * Paints library usage as one pie with a legend, or as a before and after pair. set_usage stores
 * the records and requests a repaint; paintEvent then takes the areas from _chart_layout and hands
 * each chart to _draw_pie, which measures its texts, has _pie_layout place the parts and
 * _pie_spans size the slices. The records are loosely typed, so sizes and counts are read through
 * _usage_value, which turns missing or unusable values into 0.
 */
#include "ui/browser/disk_space_pie_widget.h"

#include "ops/format.h"
#include "ui/ops/theme_font.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QSizePolicy>

#include <algorithm>
#include <cmath>

namespace tidyfold {

namespace {

const QColor IMAGES_COLOR(QStringLiteral("#7BAE7F"));
const QColor VIDEOS_COLOR(QStringLiteral("#6F8FBF"));
const QColor OTHER_COLOR(QStringLiteral("#C9B59A"));
const QColor MUTED_TEXT(QStringLiteral("#8A6A50"));

QFont chart_font(int point_size, bool bold)
{
    QFont font(theme_font_family());
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

QString two_decimals(double value) { return _fixed_decimals(value, 2); }

// Reads text as an integer first and then as a decimal: "12.7" fails the first attempt and gives
// 12, while text that is no number gives 0.
qint64 variant_integer(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    // Floating-point values are handled apart because QVariant's own conversion to an integer
    // rounds: 2.7 would become 3, where the cast here cuts it to 2. Infinity and NaN have no
    // integer value and give 0.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        return std::isfinite(d) ? static_cast<qint64>(d) : 0;
    }
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    default: {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (ok)
            return n;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? static_cast<qint64>(d) : 0;
    }
    }
}

const char *const USAGE_KEYS[] = {"images", "videos", "other", "image_count", "video_count", "other_count"};

}  // namespace

DiskSpacePieWidget::DiskSpacePieWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(210);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // No count keys are set here; they read as 0, so the first paint shows an empty pie with "0
    // files".
    _current = LibraryUsageRecord{{QStringLiteral("images"), 0}, {QStringLiteral("videos"), 0},
                                  {QStringLiteral("other"), 0}};
    _message = QStringLiteral("Choose a library folder to show library usage.");
}

void DiskSpacePieWidget::set_usage(const std::optional<LibraryUsageRecord> &current,
                                   const std::optional<LibraryUsageRecord> &before,
                                   const std::optional<LibraryUsageRecord> &after, bool show_comparison,
                                   const QString &message, bool calculating)
{
    // Without a current record the previous one stays, unlike `before` and `after`, which are
    // replaced even by nothing. The copy holds exactly the six known keys, each already converted
    // to an integer.
    if (current) {
        LibraryUsageRecord copy;
        for (const char *key : USAGE_KEYS)
            copy.insert(QLatin1String(key), _usage_value(current, key));
        _current = copy;
    }
    _before = before;
    _after = after;
    _show_comparison = show_comparison;
    // A message of blanks only becomes empty, which paintEvent treats as no message.
    _message = message.trimmed();
    _calculating = calculating;
    update();
}

double DiskSpacePieWidget::_gb(qint64 size) { return std::max<qint64>(0, size) / 1073741824.0; }

QString DiskSpacePieWidget::_library_size_text(qint64 size)
{
    size = std::max<qint64>(0, size);
    // 1073741824 is 1024 * 1024 * 1024. 536870912 bytes give "512.00 MB" and 1610612736 give "1.50
    // GB"; negative sizes were raised to 0 above.
    if (size < 1073741824)
        return two_decimals(size / 1048576.0) + QStringLiteral(" MB");
    return two_decimals(_gb(size)) + QStringLiteral(" GB");
}

QString DiskSpacePieWidget::_file_count_text(qint64 count)
{
    if (count == 1)
        return QStringLiteral("1 file");
    return QString::number(count) + QStringLiteral(" files");
}

qint64 DiskSpacePieWidget::_usage_value(const std::optional<LibraryUsageRecord> &data, const char *key)
{
    if (!data)
        return 0;
    return variant_integer(data->value(QLatin1String(key)));
}

// Spans are in sixteenths of a degree, the unit of drawPie, so a full circle is 5760. Sizes 1, 1
// and 5 give 822.86 twice, rounded to 823, and the last slice takes the remaining 4114. A total of
// 0 or less returns the default spans and avoids the division.
DiskSpacePieWidget::PieSpans DiskSpacePieWidget::_pie_spans(qint64 images, qint64 videos, qint64 other)
{
    PieSpans spans;
    const double total = static_cast<double>(std::max<qint64>(0, images + videos + other));
    if (total <= 0)
        return spans;
    // nearbyint rounds halves to the even neighbour; the third slice closes the circle.
    spans.image = static_cast<int>(std::nearbyint(images / total * 360.0 * 16.0));
    spans.video = static_cast<int>(std::nearbyint(videos / total * 360.0 * 16.0));
    spans.other = 5760 - spans.image - spans.video;
    return spans;
}

// Centres pie, gap and legend as one block below the title. A titled 400 x 260 area at 0,0 with
// text 150 wide gives a pie of min(160, 200) = 160 and a legend of 192; the block is 370 wide, so
// it starts at x = 15, and at y = 34 + (226 - 160) / 2 = 67.
DiskSpacePieWidget::PieLayout DiskSpacePieWidget::_pie_layout(const QRectF &rect, bool has_title, double text_width)
{
    PieLayout l;
    double top_offset = 0;
    if (has_title) {
        l.title_rect = QRectF(rect.left(), rect.top(), rect.width(), 22);
        top_offset = 34;
    }
    const double width = rect.width();
    const double height = rect.height();
    l.pie_size = std::min(0.4 * width, height - 60);
    const double legend_gap = 18;
    l.legend_width = std::min(230.0, std::max(178.0, 0.48 * width));
    // The legend's texts start 18 pixels in from its swatches.
    const double needed = std::ceil(text_width) + 18 + 2;
    // Text that does not fit widens the legend at the pie's expense, though the legend leaves 48
    // pixels for the pie. With a width of 300, a pie of 120 and text of 200, `needed` is 220, the
    // legend grows from 178 to 220 and the pie shrinks to 300 - 18 - 220 = 62.
    if (needed > l.legend_width) {
        l.legend_width = std::min(needed, std::max(0.0, width - legend_gap - 48));
        l.pie_size = std::max(0.0, std::min(l.pie_size, width - legend_gap - l.legend_width));
    }
    const double block_width = l.pie_size + legend_gap + l.legend_width;
    // The lower bound of 0 keeps a block wider than the area at the left edge instead of moving it
    // out of view.
    l.block_left = rect.left() + std::max(0.0, (width - block_width) / 2.0);
    // Must cover what _draw_pie puts beside the pie: rows starting at 0, 34 and 68, and the total
    // line from 106 to 124.
    const double legend_height = 140.0;
    const double block_height = std::max(l.pie_size, legend_height);
    l.block_top = rect.top() + top_offset + std::max(0.0, (height - top_offset - block_height) / 2.0);
    l.pie_rect = QRectF(l.block_left, l.block_top + std::max(0.0, (block_height - l.pie_size) / 2.0), l.pie_size,
                        l.pie_size);
    l.legend_x = l.pie_rect.right() + 18;
    l.total_rect = QRectF(l.legend_x, l.block_top + 106, l.legend_width, 18);
    return l;
}

DiskSpacePieWidget::ChartLayout DiskSpacePieWidget::_chart_layout() const
{
    ChartLayout l;
    // The half-pixel offset lets the one-pixel antialiased border fall on whole pixels instead of
    // blurring over two.
    l.bounds = QRectF(0.5, 0.5, width() - 1, height() - 1);
    l.card = l.bounds.adjusted(0, 0, -1, -1);
    l.content = l.bounds.adjusted(14, 12, -14, -12);
    // The other rectangles stay empty in this state; paintEvent then uses only `card` and
    // `content`.
    if (_calculating)
        return l;
    if (!_show_comparison) {
        l.message_rect = QRectF(l.content.left() + 8, l.content.bottom() - 28, l.content.width() - 16, 28);
        return l;
    }
    QRectF content = l.content;
    // Without an "after" record a note takes the top 22 pixels and both charts start 40 pixels
    // lower.
    if (!_after) {
        l.note_rect = QRectF(content.left(), content.top(), content.width(), 22);
        content.setTop(content.top() + 40);
    }
    // The gap is 6% of the width, held between 32 and 72. A content width of 1000 gives a gap of
    // 60 and groups of min(440, 470) = 440, together 940, so the left group starts 30 pixels in.
    const double group_gap = std::min(72.0, std::max(32.0, 0.06 * content.width()));
    const double group_width = std::min(440.0, (content.width() - group_gap) / 2.0);
    const double total_width = 2.0 * group_width + group_gap;
    const double start_x = content.left() + std::max(0.0, (content.width() - total_width) / 2.0);
    l.left = QRectF(start_x, content.top(), group_width, content.height());
    l.right = QRectF(l.left.right() + group_gap, content.top(), group_width, content.height());
    return l;
}

void DiskSpacePieWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const ChartLayout l = _chart_layout();

    painter.setPen(QPen(QColor(QStringLiteral("#DCC5A6")), 1));
    painter.setBrush(QColor(QStringLiteral("#FBF6EE")));
    painter.drawRoundedRect(l.card, 8, 8);

    if (_calculating) {
        painter.setFont(chart_font(10, true));
        painter.setPen(MUTED_TEXT);
        painter.drawText(l.content, Qt::AlignCenter | Qt::TextWordWrap,
                         _message.isEmpty() ? QStringLiteral("Calculating library usage...") : _message);
        painter.end();
        return;
    }

    if (!_show_comparison) {
        _draw_pie(painter, l.content, _current, QStringLiteral("Current library folder space"));
        if (!_message.isEmpty()) {
            painter.setFont(chart_font(9, false));
            painter.setPen(MUTED_TEXT);
            painter.drawText(l.message_rect, Qt::AlignCenter, _message);
        }
        painter.end();
        return;
    }

    if (!_after) {
        painter.setFont(chart_font(9, false));
        painter.setPen(MUTED_TEXT);
        painter.drawText(l.note_rect, Qt::AlignCenter,
                         QStringLiteral("Run Sort or Compress Only to calculate after compression."));
    }
    // A missing or empty "before" record falls back to the current usage, so the left chart still
    // has figures to show.
    const bool before_usable = _before && !_before->isEmpty();
    _draw_pie(painter, l.left, before_usable ? _before : std::optional<LibraryUsageRecord>(_current),
              QStringLiteral("Before"));
    // Stands in for a missing "after" record; its total of 0 makes _draw_pie paint a plain disc.
    const LibraryUsageRecord zero{{QStringLiteral("images"), 0}, {QStringLiteral("videos"), 0},
                                  {QStringLiteral("other"), 0}};
    _draw_pie(painter, l.right, _after ? _after : std::optional<LibraryUsageRecord>(zero), QStringLiteral("After"));
    painter.end();
}

void DiskSpacePieWidget::_draw_pie(QPainter &painter, const QRectF &rect,
                                   const std::optional<LibraryUsageRecord> &usage, const QString &title) const
{
    const qint64 images = _usage_value(usage, "images");
    const qint64 videos = _usage_value(usage, "videos");
    const qint64 other = _usage_value(usage, "other");
    const qint64 image_count = _usage_value(usage, "image_count");
    const qint64 video_count = _usage_value(usage, "video_count");
    const qint64 other_count = _usage_value(usage, "other_count");
    const qint64 total = std::max<qint64>(0, images + videos + other);
    const qint64 total_count = std::max<qint64>(0, image_count + video_count + other_count);

    const QString total_text = QStringLiteral("Library total: ") + _library_size_text(total) + QStringLiteral(" (")
                               + _file_count_text(total_count) + QStringLiteral(")");
    // Measured in the fonts used for drawing below, bold for the total and regular for the rows; a
    // change to either font must be made in both places, or the legend width no longer fits the
    // text.
    double text_width = QFontMetricsF(chart_font(9, true)).horizontalAdvance(total_text);
    const QFontMetricsF legend_metrics(chart_font(9, false));
    for (const auto &[label, value] : {std::pair{QStringLiteral("Images"), images}, std::pair{QStringLiteral("Videos"), videos},
                                       std::pair{QStringLiteral("Other"), other}})
        text_width = std::max(text_width,
                              legend_metrics.horizontalAdvance(label + QStringLiteral(": ") + _library_size_text(value)));
    const PieLayout l = _pie_layout(rect, !title.isEmpty(), text_width);
    if (!title.isEmpty()) {
        painter.setPen(QPen(QColor(QStringLiteral("#5D4037")), 1));
        painter.setFont(chart_font(10, true));
        painter.drawText(l.title_rect, Qt::AlignCenter, title);
    }

    // With nothing to divide, a neutral disc replaces the slices, while the legend below is still
    // drawn with its zeros.
    if (total <= 0) {
        painter.setBrush(QColor(QStringLiteral("#EFE4D6")));
        painter.setPen(QPen(QColor(QStringLiteral("#D7CCC8")), 1));
        painter.drawEllipse(l.pie_rect);
    } else {
        const PieSpans spans = _pie_spans(images, videos, other);
        painter.setPen(Qt::NoPen);
        painter.setBrush(IMAGES_COLOR);
        // 1440 is 90 degrees, the top of the circle, and a negative span runs clockwise. Each
        // slice starts where the one before it ended: spans of 1440, 1440 and 2880 start at 1440,
        // 0 and -1440.
        painter.drawPie(l.pie_rect, 1440, -spans.image);
        painter.setBrush(VIDEOS_COLOR);
        painter.drawPie(l.pie_rect, 1440 - spans.image, -spans.video);
        painter.setBrush(OTHER_COLOR);
        painter.drawPie(l.pie_rect, 1440 - spans.image - spans.video, -spans.other);
        // The outline comes last so that it lies over the outer edges of the slices, which have no
        // pen of their own.
        painter.setPen(QPen(QColor(QStringLiteral("#F9F5EB")), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(l.pie_rect);
    }

    painter.setFont(chart_font(9, false));
    // One row is a 12-pixel swatch, a label line and a count line that ends 32 pixels below `y`,
    // which fits the 34-pixel step between the calls below.
    auto legend_row = [&](double y, const QColor &color, const QString &label, qint64 value, qint64 count) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(l.legend_x, y + 5, 12, 12), 3, 3);
        painter.setPen(QColor(QStringLiteral("#4E342E")));
        painter.drawText(QRectF(l.legend_x + 18, y, l.legend_width - 18, 18), Qt::AlignLeft,
                         label + QStringLiteral(": ") + _library_size_text(value));
        painter.setPen(MUTED_TEXT);
        painter.drawText(QRectF(l.legend_x + 18, y + 16, l.legend_width - 18, 16), Qt::AlignLeft,
                         _file_count_text(count));
    };
    legend_row(l.block_top, IMAGES_COLOR, QStringLiteral("Images"), images, image_count);
    legend_row(l.block_top + 34, VIDEOS_COLOR, QStringLiteral("Videos"), videos, video_count);
    legend_row(l.block_top + 68, OTHER_COLOR, QStringLiteral("Other"), other, other_count);

    painter.setFont(chart_font(9, true));
    // No pen is set here, so the total keeps the muted colour left by the last row's count line.
    painter.drawText(l.total_rect, Qt::AlignLeft, total_text);
}

}  // namespace tidyfold
