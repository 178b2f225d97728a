#pragma once
// The library usage chart: one pie of images, videos and other files with a
// legend, or a "Before" and an "After" pie side by side. It keeps the figures
// it is given and paints them; it measures nothing itself.
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <optional>

class QPainter;

namespace tidyfold {

// A library usage record: bytes (`images`, `videos`, `other`) and file counts
// (`image_count`, `video_count`, `other_count`). Missing or null values read as 0.
using LibraryUsageRecord = QVariantMap;

class DiskSpacePieWidget : public QWidget {
    Q_OBJECT
public:
    explicit DiskSpacePieWidget(QWidget *parent = nullptr);

    // `current` none keeps the previous current figures; `before`/`after` none
    // are stored as none. The message is trimmed. Schedules one repaint.
    void set_usage(const std::optional<LibraryUsageRecord> &current = std::nullopt,
                   const std::optional<LibraryUsageRecord> &before = std::nullopt,
                   const std::optional<LibraryUsageRecord> &after = std::nullopt, bool show_comparison = false,
                   const QString &message = QString(), bool calculating = false);

    static double _gb(qint64 size);
    static QString _library_size_text(qint64 size);
    static QString _file_count_text(qint64 count);
    // One value of a usage record: missing, null or unreadable read as 0.
    static qint64 _usage_value(const std::optional<LibraryUsageRecord> &data, const char *key);

    // Spans of the three slices in sixteenths of a degree; they add up to 5760.
    struct PieSpans {
        int image = 0;
        int video = 0;
        int other = 0;
    };
    static PieSpans _pie_spans(qint64 images, qint64 videos, qint64 other);

    // Where one titled pie and its legend go inside `rect`.
    struct PieLayout {
        QRectF title_rect;  // empty when there is no title
        double pie_size = 0;
        double legend_width = 0;
        double block_left = 0;
        double block_top = 0;
        QRectF pie_rect;
        double legend_x = 0;
        QRectF total_rect;
    };
    // `text_width`: the widest legend text in the legend font; the legend
    // grows to hold it, and the pie gives up room when both do not fit.
    static PieLayout _pie_layout(const QRectF &rect, bool has_title, double text_width = 0);

    // Where the parts of the whole widget go for its current state.
    struct ChartLayout {
        QRectF bounds;
        QRectF card;
        QRectF content;
        QRectF message_rect;  // single layout: the bottom strip
        QRectF note_rect;     // comparison without an after record
        QRectF left;          // comparison: the two groups
        QRectF right;
    };
    ChartLayout _chart_layout() const;

    const LibraryUsageRecord &current() const { return _current; }
    const std::optional<LibraryUsageRecord> &before() const { return _before; }
    const std::optional<LibraryUsageRecord> &after() const { return _after; }
    bool show_comparison() const { return _show_comparison; }
    const QString &message() const { return _message; }
    bool calculating() const { return _calculating; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _draw_pie(QPainter &painter, const QRectF &rect, const std::optional<LibraryUsageRecord> &usage,
                   const QString &title = QString()) const;

    LibraryUsageRecord _current;
    std::optional<LibraryUsageRecord> _before;
    std::optional<LibraryUsageRecord> _after;
    bool _show_comparison = false;
    QString _message;
    bool _calculating = false;
};

}  // namespace tidyfold
