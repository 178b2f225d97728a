/*
 * Checks the default compression settings and how partial ones are laid over them, the size rule
 * that leaves files out of compression, and the reading of loose JSON values as whole numbers.
 * Rules are built with _make_compression_rule_spec or written out by hand, travel through the data
 * tables as JSON, and are put to _should_skip_sort_compression both raw and parsed, since the two
 * forms must agree. QtTest runs each function ending in _data first to fill the table that its
 * namesake fetches row by row.
 */
#include "compress/compression_settings.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using json = nlohmann::ordered_json;

// QtTest keeps table cells in QVariant, so json has to be a registered type before addColumn and
// QFETCH can use it.
Q_DECLARE_METATYPE(json)

class CompressionSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults_are_the_stored_format()
    {
        const json expected = json::parse(R"({"jpeg_quality":80,"jpeg_subsampling":"auto",
            "jpeg_progressive":true,"webp_quality":60,"mp4_video_quality":50,
            "mp4_video_bitrate_floor_kbps":1000,"mp4_video_bitrate_cap_kbps":8000,
            "png_mode":"lossless","png_quality":80,"png_optimization":3})");
        CompressionSettings a = _default_sort_compression_settings();
        // Compared as text because ordered_json keeps insertion order: a change in the order of
        // the keys fails here as well as a changed value.
        QCOMPARE(QString::fromStdString(a.dump()), QString::fromStdString(expected.dump()));
        // Editing one returned object must not reach the next caller's defaults, which still say
        // 80.
        a[KEY_JPEG_QUALITY] = 10;
        QCOMPARE(_default_sort_compression_settings()[KEY_JPEG_QUALITY].get<int>(), 80);

        // A given key wins, a key left out takes its default, and a key that is not a setting does
        // no harm to either.
        const CompressionSettings over =
            _overlay_compression_settings(json::parse(R"({"webp_quality":70,"extra":1})"));
        QCOMPARE(over[KEY_WEBP_QUALITY].get<int>(), 70);
        QCOMPARE(over[KEY_JPEG_QUALITY].get<int>(), 80);
        // Settings that are no JSON object count as none given.
        QCOMPARE(_overlay_compression_settings(json(42))[KEY_WEBP_QUALITY].get<int>(), 60);
    }

    void rule_threshold_and_stored_form()
    {
        QCOMPARE(_compression_rule_threshold_bytes(100, RULE_UNIT_KB), qint64(102400));
        QCOMPARE(_compression_rule_threshold_bytes(5, RULE_UNIT_MB), qint64(5) * 1048576);
        // 102400 * 1048576 = 107374182400 does not fit in 32 bits, so the product has to be made
        // in 64.
        QCOMPARE(_compression_rule_threshold_bytes(102400, RULE_UNIT_MB), qint64(107374182400));
        // The unit is matched exactly: "kb" in small letters is not the KB unit and falls to
        // megabytes, giving 3145728.
        QCOMPARE(_compression_rule_threshold_bytes(3, QStringLiteral("kb")), qint64(3) * 1048576);

        const CompressionRuleSpec rule = _make_compression_rule_spec(RULE_COMPARE_LESS_THAN, 1, RULE_UNIT_MB);
        QCOMPARE(QString::fromStdString(rule.to_json().dump()),
                 QStringLiteral(R"({"compare":"less than","value":1,"unit":"MB","threshold_bytes":1048576})"));
        QCOMPARE(CompressionRuleSpec::from_json(rule.to_json()), std::optional(rule));
        // Null and an empty object both mean that there is no rule, not a rule with empty fields.
        QVERIFY(!CompressionRuleSpec::from_json(json()).has_value());
        QVERIFY(!CompressionRuleSpec::from_json(json::object()).has_value());
    }

    void size_rule_data()
    {
        QTest::addColumn<json>("rule");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("skip");
        const json less_1mb = _make_compression_rule_spec(RULE_COMPARE_LESS_THAN, 1, RULE_UNIT_MB).to_json();
        const json more_100kb = _make_compression_rule_spec(RULE_COMPARE_MORE_THAN, 100, RULE_UNIT_KB).to_json();
        const json equal_5mb = _make_compression_rule_spec(RULE_COMPARE_EQUAL_TO, 5, RULE_UNIT_MB).to_json();
        // The comparison is strict: at 1048576 bytes the file is not less than 1 MiB and gets
        // compressed.
        QTest::newRow("less: exactly 1 MiB compressed") << less_1mb << qint64(1048576) << false;
        QTest::newRow("less: one byte smaller skipped") << less_1mb << qint64(1048575) << true;
        QTest::newRow("less: unreadable (0) skipped") << less_1mb << qint64(0) << true;
        QTest::newRow("more: one byte larger skipped") << more_100kb << qint64(102401) << true;
        QTest::newRow("more: exactly compressed") << more_100kb << qint64(102400) << false;
        QTest::newRow("equal: exact skipped") << equal_5mb << qint64(5 * 1048576) << true;
        QTest::newRow("equal: off by one compressed") << equal_5mb << qint64(5 * 1048576 + 1) << false;
        QTest::newRow("absent rule") << json() << qint64(5) << false;
        QTest::newRow("empty rule") << json::object() << qint64(5) << false;
        QTest::newRow("compare case and blanks")
            << json::parse(R"({"compare":"  Less Than ","threshold_bytes":10})") << qint64(9) << true;
        QTest::newRow("unknown compare") << json::parse(R"({"compare":"at most","threshold_bytes":10})")
                                         << qint64(1) << false;
        // A missing threshold counts as 0, which settles this row and the next two: 1 > 0 skips, 0
        // < 0 does not, 0 == 0 skips.
        QTest::newRow("no threshold, more: non-empty skipped") << json::parse(R"({"compare":"more than"})")
                                                               << qint64(1) << true;
        QTest::newRow("no threshold, less: nothing") << json::parse(R"({"compare":"less than"})")
                                                     << qint64(0) << false;
        QTest::newRow("no threshold, equal: empty skipped") << json::parse(R"({"compare":"equal to"})")
                                                            << qint64(0) << true;
        QTest::newRow("100 GiB without overflow")
            << _make_compression_rule_spec(RULE_COMPARE_LESS_THAN, 102400, RULE_UNIT_MB).to_json()
            << qint64(107374182399) << true;
    }
    void size_rule()
    {
        QFETCH(json, rule);
        QFETCH(qint64, size);
        QFETCH(bool, skip);
        // The size is handed in, so the path need not exist and 100 GiB costs nothing.
        const ScanEntrySizeFn size_of = [size](const QString &) { return size; };
        QCOMPARE(_should_skip_sort_compression(QStringLiteral("/lib/a.jpg"), rule, size_of), skip);
        QCOMPARE(_should_skip_sort_compression(QStringLiteral("/lib/a.jpg"),
                                               CompressionRuleSpec::from_json(rule), size_of),
                 skip);
    }

    void size_rule_reads_disk_and_rejects_bad_threshold()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(testing::write_file(path, QByteArray(2000, 'x')));
        const json rule = _make_compression_rule_spec(RULE_COMPARE_LESS_THAN, 2, RULE_UNIT_KB).to_json();
        QVERIFY(_should_skip_sort_compression(path, rule));
        // A missing file is skipped by a "less than" rule, in line with the table's row for size
        // 0.
        QVERIFY(_should_skip_sort_compression(dir.filePath(QStringLiteral("missing.jpg")), rule));
        // A threshold that is present but no number throws; it is not taken as 0 like an absent
        // one.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 _should_skip_sort_compression(
                                     path, json::parse(R"({"compare":"less than","threshold_bytes":"lots"})")));
    }

    void whole_number_conversion_data()
    {
        QTest::addColumn<json>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("number");
        QTest::newRow("int") << json(80) << true << qint64(80);
        QTest::newRow("real truncates") << json(79.9) << true << qint64(79);
        QTest::newRow("negative real toward zero") << json(-0.5) << true << qint64(0);
        QTest::newRow("digits text") << json(" 70 ") << true << qint64(70);
        QTest::newRow("signed text") << json("-5") << true << qint64(-5);
        // Text must be a whole number, while a JSON real such as 79.9 is cut to 79.
        QTest::newRow("decimal text") << json("7.5") << false << qint64(0);
        QTest::newRow("letters") << json("high") << false << qint64(0);
        QTest::newRow("null") << json() << false << qint64(0);
        QTest::newRow("bool") << json(true) << true << qint64(1);
    }
    void whole_number_conversion()
    {
        QFETCH(json, value);
        QFETCH(bool, ok);
        QFETCH(qint64, number);
        const auto n = _json_whole_number(value);
        QCOMPARE(n.has_value(), ok);
        if (ok)
            QCOMPARE(*n, number);
    }
};

TIDYFOLD_TEST_CLASS(CompressionSettingsTest);
#include "test_compression_settings.moc"
