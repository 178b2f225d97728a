/*
 * Checks the text helpers, the arc arithmetic, the layout rectangles and the stored state of the
 * disk usage chart. Most cases call static helpers or read the layout of a widget that is resized
 * but never shown, so the expected numbers can be worked out by hand. Layout is tested in two
 * steps, as the widget uses it: _chart_layout() divides the widget into areas, and _pie_layout()
 * places pie and legend inside one of them. The last test renders the widget in several states
 * without comparing pixels.
 */
#include "ops/format.h"
#include "support/german_locale.h"
#include "support/test_main.h"
#include "ui/browser/disk_space_pie_widget.h"

#include <QTest>
#include <cstdio>

using namespace tidyfold;
using Record = LibraryUsageRecord;

namespace {
// Expected values are written with two decimals and can be off by 0.005, which this tolerance just
// covers.
bool near(double a, double b) { return std::abs(a - b) < 0.006; }
bool near(const QRectF &a, const QRectF &b)
{
    return near(a.x(), b.x()) && near(a.y(), b.y()) && near(a.width(), b.width()) && near(a.height(), b.height());
}
// A macro, because QVERIFY2 returns from the function it stands in; inside a helper it would leave
// the helper and let the test go on. The message prints the actual rectangle.
#define COMPARE_RECT(a, b) QVERIFY2(near(a, b), qPrintable(QStringLiteral("%1,%2 %3x%4").arg((a).x()).arg((a).y()).arg((a).width()).arg((a).height())))
}  // namespace

class DiskSpacePieTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void size_and_count_texts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0.00 MB";
        QTest::newRow("just under 1 MB") << qint64(1048575) << "1.00 MB";
        // The unit is chosen from the byte count before rounding, so one byte below 1 GiB stays in
        // MB and rounds up to 1024.00.
        QTest::newRow("just under 1 GiB") << qint64(1073741823) << "1024.00 MB";
        QTest::newRow("1 GiB") << qint64(1073741824) << "1.00 GB";
        // A negative count is shown as zero.
        QTest::newRow("negative") << qint64(-5) << "0.00 MB";
        QTest::newRow("812.40 MB") << qint64(851862323) << "812.40 MB";
    }

    void size_and_count_texts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DiskSpacePieWidget::_library_size_text(bytes), text);
        QCOMPARE(DiskSpacePieWidget::_file_count_text(1), QStringLiteral("1 file"));
        QCOMPARE(DiskSpacePieWidget::_file_count_text(0), QStringLiteral("0 files"));
        QCOMPARE(DiskSpacePieWidget::_file_count_text(2), QStringLiteral("2 files"));
    }

    // Size texts keep their decimal point where the user's locale writes a
    // comma, for the C library (printf) and for Qt alike.
    void size_texts_in_a_german_locale_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // 1280 / 1024 = 1.25 exactly, a tie between 1.2 and 1.3; the even digit wins.
        QTest::newRow("size, tie to even") << "size" << qint64(1280) << "1.2 KB";
        QTest::newRow("size, bytes") << "size" << qint64(1023) << "1023.0 B";
        // The qint64 comes first so the product is computed in 64 bits; 3 * 1073741824 does not
        // fit an int.
        QTest::newRow("size, GB") << "size" << qint64(3) * 1073741824 / 2 << "1.5 GB";
        QTest::newRow("chart, MB") << "chart" << qint64(851862323) << "812.40 MB";
        QTest::newRow("chart, GB") << "chart" << qint64(5) * 1073741824 / 4 << "1.25 GB";
    }

    void size_texts_in_a_german_locale()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // Has to live until the last comparison, since the texts are formatted while it is in
        // force.
        const testing::GermanLocale german;
        QVERIFY2(german.active(), "localedef could not build de_DE.UTF-8 (is the locales package installed?)");
        // Proves that printf really writes a comma now. Without this check the test would also
        // pass in a locale with a decimal point and show nothing.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        QCOMPARE(QString::fromLatin1(probe), QStringLiteral("1,5"));
        QCOMPARE(QLocale().toString(1.5, 'f', 1), QStringLiteral("1,5"));
        // The two formatters differ: _format_size() gives one decimal and goes down to KB and B,
        // the chart text gives two decimals and starts at MB.
        QCOMPARE(kind == "size" ? _format_size(double(bytes)) : DiskSpacePieWidget::_library_size_text(bytes), text);
    }

    void spans_always_close_data()
    {
        QTest::addColumn<qint64>("images");
        QTest::addColumn<qint64>("videos");
        QTest::addColumn<qint64>("other");
        QTest::addColumn<int>("image_span");
        QTest::addColumn<int>("video_span");
        QTest::addColumn<int>("other_span");
        // Spans are in sixteenths of a degree, as QPainter takes them, so a full circle is 360 *
        // 16 = 5760. Images get 5760 * 700 / 1000 = 4032.
        QTest::newRow("700/200/100") << qint64(700) << qint64(200) << qint64(100) << 4032 << 1152 << 576;
        // 5760 / 7 = 822.86 becomes 823 twice, and the other files get 5760 - 823 - 823 = 4114, so
        // the circle closes without a gap or overlap.
        QTest::newRow("1/1/5 rounds up twice") << qint64(1) << qint64(1) << qint64(5) << 823 << 823 << 4114;
        QTest::newRow("only images") << qint64(10) << qint64(0) << qint64(0) << 5760 << 0 << 0;
        // The total is zero here, so there is no share to compute and no arc at all.
        QTest::newRow("nothing") << qint64(0) << qint64(0) << qint64(0) << 0 << 0 << 0;
    }

    void spans_always_close()
    {
        QFETCH(qint64, images);
        QFETCH(qint64, videos);
        QFETCH(qint64, other);
        QFETCH(int, image_span);
        QFETCH(int, video_span);
        QFETCH(int, other_span);
        const auto s = DiskSpacePieWidget::_pie_spans(images, videos, other);
        QCOMPARE(s.image, image_span);
        QCOMPARE(s.video, video_span);
        QCOMPARE(s.other, other_span);
    }

    void single_layout_worked_example()
    {
        DiskSpacePieWidget w;
        w.resize(600, 210);
        const auto c = w._chart_layout();
        // Half a pixel is taken off each side of 600 x 210. The content then lies 14 inside these
        // bounds at left and right (599 - 28 = 571) and 12 at top and bottom (209 - 24 = 185).
        COMPARE_RECT(c.bounds, QRectF(0.5, 0.5, 599, 209));
        COMPARE_RECT(c.card, QRectF(0.5, 0.5, 598, 208));
        COMPARE_RECT(c.content, QRectF(14.5, 12.5, 571, 185));
        COMPARE_RECT(c.message_rect, QRectF(22.5, 169.5, 555, 28));
        const auto p = DiskSpacePieWidget::_pie_layout(c.content, true);
        COMPARE_RECT(p.title_rect, QRectF(14.5, 12.5, 571, 22));
        // Pie, a gap of 18 and legend make a block of 125 + 18 + 230 = 373. Centred in 571 it
        // leaves 99 on each side, so it starts at 14.5 + 99 = 113.5 and the legend at 113.5 + 125
        // + 18 = 256.5.
        QCOMPARE(p.pie_size, 125.0);
        QCOMPARE(p.legend_width, 230.0);
        QCOMPARE(p.block_left, 113.5);
        QCOMPARE(p.block_top, 52.0);
        COMPARE_RECT(p.pie_rect, QRectF(113.5, 59.5, 125, 125));
        QCOMPARE(p.legend_x, 256.5);
        COMPARE_RECT(p.total_rect, QRectF(256.5, 158, 230, 18));
    }

    void comparison_layout_worked_examples()
    {
        DiskSpacePieWidget w;
        w.resize(1000, 260);
        w.set_usage(Record{{"images", 5}}, std::nullopt, Record{{"images", 3}}, true);
        auto c = w._chart_layout();
        COMPARE_RECT(c.content, QRectF(14.5, 12.5, 971, 235));
        // Two groups of 440 leave 971 - 880 = 91 free: 16.37 at each outer edge and 58.26 between
        // them, so the halves mirror each other.
        COMPARE_RECT(c.left, QRectF(30.87, 12.5, 440, 235));
        COMPARE_RECT(c.right, QRectF(529.13, 12.5, 440, 235));
        QVERIFY(c.note_rect.isNull());
        const auto p = DiskSpacePieWidget::_pie_layout(c.left, true);
        QCOMPARE(p.pie_size, 175.0);
        // 440 * 0.48 = 211.2. The same share of 571 would be 274.08, where the single layout
        // expects 230, and of 234 it would be 112.32, where the narrow case expects 178.
        QVERIFY(near(p.legend_width, 211.2));

        w.set_usage(std::nullopt, std::nullopt, std::nullopt, true);
        c = w._chart_layout();
        // Without an after record a note takes the top 22 pixels and both groups start 40 lower:
        // 12.5 + 40 = 52.5, with 235 - 40 = 195 left in height.
        COMPARE_RECT(c.note_rect, QRectF(14.5, 12.5, 971, 22));
        QCOMPARE(c.left.top(), 52.5);
        QCOMPARE(c.left.height(), 195.0);
        QCOMPARE(c.right.top(), 52.5);

        // Narrow: content 500 wide; each block is wider than its group and starts at its left edge.
        w.resize(529, 260);
        w.set_usage(std::nullopt, std::nullopt, Record{}, true);
        c = w._chart_layout();
        QCOMPARE(c.content.width(), 500.0);
        QCOMPARE(c.right.left() - c.left.right(), 32.0);
        // 500 less the gap of 32 leaves 468, half for each group.
        QCOMPARE(c.left.width(), 234.0);
        const auto narrow = DiskSpacePieWidget::_pie_layout(c.left, true);
        QCOMPARE(narrow.legend_width, 178.0);
        QCOMPARE(narrow.block_left, c.left.left());
    }

    void set_usage_rules()
    {
        DiskSpacePieWidget w;
        QCOMPARE(w.message(), QStringLiteral("Choose a library folder to show library usage."));
        QCOMPARE(w.minimumHeight(), 210);
        // Values of several types are turned into whole numbers: text is parsed, a null value
        // counts as 0, 7.9 is cut to 7 rather than rounded to 8, and a key the chart does not know
        // is dropped.
        w.set_usage(Record{{"images", "2048"}, {"videos", QVariant()}, {"other", 7.9}, {"image_count", 3},
                           {"extra", 1}});
        QCOMPARE(w.current().value("images").toLongLong(), 2048);
        QCOMPARE(w.current().value("videos").toLongLong(), 0);
        QCOMPARE(w.current().value("other").toLongLong(), 7);
        QCOMPARE(w.current().value("image_count").toLongLong(), 3);
        QVERIFY(!w.current().contains("extra"));
        QCOMPARE(w.message(), QString());

        // A missing current record keeps the old one, while a missing after record is stored as
        // missing. The message loses its outer blanks.
        w.set_usage(std::nullopt, Record{{"images", 1}}, std::nullopt, true, QStringLiteral("  Measuring  "), true);
        QCOMPARE(w.current().value("images").toLongLong(), 2048);  // kept
        QVERIFY(w.before() && !w.after());
        QCOMPARE(w.message(), QStringLiteral("Measuring"));
        QVERIFY(w.calculating() && w.show_comparison());
    }

    void paints_every_state()
    {
        DiskSpacePieWidget w;
        w.resize(700, 260);
        // grab() paints into a pixmap without a window on screen, so each call runs the drawing
        // code for the state set just before it.
        QVERIFY(!w.grab().isNull());
        w.set_usage(Record{{"images", 700}, {"videos", 200}, {"other", 100}, {"image_count", 1}});
        QVERIFY(!w.grab().isNull());
        w.set_usage(std::nullopt, std::nullopt, std::nullopt, true);
        QVERIFY(!w.grab().isNull());
        w.set_usage(std::nullopt, std::nullopt, std::nullopt, false, QString(), true);
        QVERIFY(!w.grab().isNull());
    }
};

TIDYFOLD_TEST_CLASS(DiskSpacePieTest);
#include "test_disk_space_pie.moc"
