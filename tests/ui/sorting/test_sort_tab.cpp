/*
 * Builds a SortTab on a hidden page with a real settings store and checks its controls against the
 * settings file, the operation spec, the busy lock and the disk usage chart. TabFixture writes any
 * given settings to disk before the tab is built, so a test can start from a chosen file, and it
 * rereads that file with a second store to see what was really saved. Hooks stand in for the rest
 * of the window: their answers come from fixture fields read at call time, and what they are told
 * is recorded. A changed field has no effect on the controls until a sync is requested.
 */
#include "app/settings.h"
#include "ui/ops/operations.h"
#include "ui/ops/window_context.h"
#include "ui/sorting/sort_tab.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/disk_space_pie_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;
using Json = nlohmann::ordered_json;

namespace {

// One Sort tab on its own page, wired to a real settings store and operations
// object, with the hooks recording what they were asked to do.
struct TabFixture {
    explicit TabFixture(const Json &stored_settings = Json::object())
    {
        // An empty object skips the save, so a default fixture starts with no settings file at
        // all. The first test depends on this to show that building a tab writes nothing.
        if (!stored_settings.empty()) {
            settings.settings() = stored_settings;
            settings._save_settings();
        }
        // Loading has to come before the tab is built below, because the controls take their
        // starting values from this store.
        settings._load_settings();
        context.window = &window;
        context.settings = &settings;
        context.signals = ops.signals();
        context.ops = &ops;
        context.library_root = [this] { return library_root; };
        SortTabHooks hooks;
        // Replaces the FFmpeg lookup with a flag, so results don't depend on whether the machine
        // running the tests has FFmpeg.
        hooks.test_seams.sort_ffmpeg_ready = [this] { return ffmpeg_ready; };
        hooks.recurring_operation_record_exists = [this] { return recurring_record; };
        hooks.set_browser_paths = [this](const QStringList &paths, const QString &key) {
            // Key and paths are joined into one string: a call with key "sorting" and no paths is
            // recorded as "sorting:", which differs from no call at all.
            browser_calls << key + QLatin1Char(':') + paths.join(QLatin1Char(','));
        };
        hooks.set_dashboard_result_line = [this](const QString &text) { dashboard_line = text; };
        hooks.btn_recurring = &header_recurring;
        tab = std::make_unique<SortTab>(context, hooks);
        QObject::connect(tab.get(), &SortTab::sortClicked, [this] { ++sort_calls; });
        // The window adds each feature's rule to the busy lock's chain.
        ops.add_contextual_sync([this] { tab->_sync_contextual_action_states(); });
        // The page is a child of window and is deleted with it. Because tab is declared after
        // window, it is destroyed first, while the page's controls still exist.
        page = new QWidget(&window);
        tab->_build_library_tab(page);
    }

    // Uses a fresh store for each read, so the result comes from the file and not from values the
    // fixture's own store holds in memory.
    Json stored_file() const
    {
        SettingsStore reread;
        return reread._load_settings();
    }

    // Declared ahead of settings so that the temporary home is in place before the store is
    // constructed and is removed only after the store is gone.
    TempHome home;
    SettingsStore settings;
    Operations ops;
    QWidget window;
    QPushButton header_recurring;
    WindowContext context;
    QWidget *page = nullptr;
    std::unique_ptr<SortTab> tab;
    QString library_root;
    bool ffmpeg_ready = false;
    bool recurring_record = false;
    int sort_calls = 0;
    QStringList browser_calls;
    QString dashboard_line;
};

// The 22 keys in the order they are saved: 7 checks, then 9 numeric controls, then 6 combos. The
// order matters because it is compared with the key order in the file.
const QStringList PREFERENCE_KEYS = {
    "skip_already_sorted_check", "delete_junk_files_check", "image_compression_check", "video_compression_check",
    "jpeg_progressive_check", "compress_size_rule_check", "video_compress_size_rule_check", "jpeg_quality_spin",
    "webp_quality_spin", "png_quality_spin", "png_optimization_spin", "mp4_video_quality_slider",
    "mp4_video_floor_spin", "mp4_video_cap_spin", "compress_size_value_spin", "video_compress_size_value_spin",
    "jpeg_subsampling_combo", "png_mode_combo", "compress_size_compare_combo", "compress_size_unit_combo",
    "video_compress_size_compare_combo", "video_compress_size_unit_combo"};

// ordered_json keeps insertion order, so the returned list shows the order in which the keys stand
// in the file. A plain nlohmann::json object would give them sorted by name.
QStringList keys_of(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// Comparing JSON text also compares types: 70, 70.0 and "70" give three different strings, while
// nlohmann's own == treats 70 and 70.0 as equal.
QString dump(const Json &value) { return QString::fromStdString(value.dump()); }

// A key missing from the map reads as 0, so only an expected value other than 0 proves that the
// key is present.
qint64 usage(const QVariantMap &record, const char *key) { return record.value(key).toLongLong(); }

}  // namespace

class SortTabTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fresh_tab_shows_the_defaults_and_writes_nothing()
    {
        TabFixture f;
        SortTab &t = *f.tab;
        for (QCheckBox *check : {t.skip_already_sorted_check, t.delete_junk_files_check, t.image_compression_check,
                                 t.video_compression_check, t.jpeg_progressive_check, t.compress_size_rule_check,
                                 t.video_compress_size_rule_check})
            QVERIFY(check->isChecked());
        QCOMPARE(t.jpeg_quality_spin->value(), 80);
        QCOMPARE(t.jpeg_subsampling_combo->currentText(), QStringLiteral("Auto"));
        QCOMPARE(t.webp_quality_spin->value(), 60);
        QCOMPARE(t.png_mode_combo->currentData().toString(), QStringLiteral("lossless"));
        QCOMPARE(t.png_quality_spin->value(), 80);
        QCOMPARE(t.png_optimization_spin->value(), 3);
        QCOMPARE(t.mp4_video_quality_slider->value(), 50);
        QCOMPARE(t.mp4_video_quality_value_label->text(), QStringLiteral("50"));
        QCOMPARE(t.mp4_video_floor_spin->value(), 1000);
        QCOMPARE(t.mp4_video_cap_spin->value(), 8000);
        QCOMPARE(t.compress_size_compare_combo->currentText(), QStringLiteral("less than"));
        QCOMPARE(t.compress_size_value_spin->value(), 1);
        QCOMPARE(t.compress_size_unit_combo->currentText(), QStringLiteral("MB"));
        QCOMPARE(t.video_compress_size_value_spin->value(), 10);
        QCOMPARE(t.sort_image_compression_widgets.size(), size_t(13));
        QCOMPARE(t.sort_video_compression_widgets.size(), size_t(11));
        QCOMPARE(t._sorting_preference_widgets().size(), size_t(22));
        // Defaults are shown without being stored, so the file appears only after a real change.
        QVERIFY(!QFile::exists(f.settings._settings_file()));

        // Without FFmpeg the Videos card shows the install panel only.
        QCOMPARE(t.sort_video_stack->currentWidget(), t.sort_video_install_panel);
        QCOMPARE(t.recurring_operation_btn->text(), QStringLiteral("Make the last operation recurring..."));
        // Both cards get one fixed height once the layouts have settled.
        QTRY_VERIFY(t.sort_image_box->maximumHeight() < QWIDGETSIZE_MAX);
        QCOMPARE(t.sort_image_box->maximumHeight(), t.sort_video_box->maximumHeight());
        // Image minimum equals video maximum, which equals image maximum by the line above, so the
        // image card can't grow or shrink.
        QCOMPARE(t.sort_image_box->minimumHeight(), t.sort_video_box->maximumHeight());

        t.mp4_video_quality_slider->setValue(100);
        QCOMPARE(t.mp4_video_quality_value_label->text(), QStringLiteral("100"));
        QTest::mouseClick(t.sort_compress_btn, Qt::LeftButton);
        QCOMPARE(f.sort_calls, 1);
    }

    void preferences_round_trip_through_the_settings_file()
    {
        // Shows what is stored for each kind of control. The PNG mode and subsampling combos save
        // their item data ("lossy", "420"), while the size combos save the visible text ("KB",
        // "more than"). Checks are JSON booleans and numbers are integers.
        const QString expected = QStringLiteral(
            R"({"skip_already_sorted_check":true,"delete_junk_files_check":false,"image_compression_check":true,)"
            R"("video_compression_check":true,"jpeg_progressive_check":true,"compress_size_rule_check":true,)"
            R"("video_compress_size_rule_check":true,"jpeg_quality_spin":70,"webp_quality_spin":60,)"
            R"("png_quality_spin":80,"png_optimization_spin":3,"mp4_video_quality_slider":73,)"
            R"("mp4_video_floor_spin":1000,"mp4_video_cap_spin":8000,"compress_size_value_spin":1,)"
            R"("video_compress_size_value_spin":10,"jpeg_subsampling_combo":"420","png_mode_combo":"lossy",)"
            R"("compress_size_compare_combo":"less than","compress_size_unit_combo":"KB",)"
            R"("video_compress_size_compare_combo":"more than","video_compress_size_unit_combo":"MB"})");
        Json saved;
        {
            // The stored record holds one unknown key. A single change to a spin box rewrites the
            // whole record, so all 22 keys appear and "stale" disappears, while last_scan_root,
            // which lies outside the record, is kept.
            TabFixture f(Json::parse(R"({"last_scan_root":"/srv/Photos","sorting_preferences":{"stale":1}})"));
            SortTab &t = *f.tab;
            t.jpeg_quality_spin->setValue(70);
            const Json first = f.stored_file();
            QCOMPARE(keys_of(first["sorting_preferences"]), PREFERENCE_KEYS);
            QCOMPARE(dump(first["last_scan_root"]), QStringLiteral(R"("/srv/Photos")"));

            t.delete_junk_files_check->setChecked(false);
            t.png_mode_combo->setCurrentIndex(1);
            t.mp4_video_quality_slider->setValue(73);
            t.compress_size_unit_combo->setCurrentText("KB");
            t.video_compress_size_compare_combo->setCurrentText("more than");
            t.jpeg_subsampling_combo->setCurrentIndex(3);
            saved = f.stored_file();
            QCOMPARE(dump(saved["sorting_preferences"]), expected);
        }

        // The first fixture is gone by now, so the values can reach this tab only through the
        // saved JSON.
        TabFixture restored(saved);
        SortTab &t = *restored.tab;
        QVERIFY(!t.delete_junk_files_check->isChecked());
        QCOMPARE(t.jpeg_quality_spin->value(), 70);
        QCOMPARE(t.png_mode_combo->currentText(), QStringLiteral("Lossy"));
        QCOMPARE(t.mp4_video_quality_slider->value(), 73);
        // The label is normally updated by the slider's change signal, so this checks that it also
        // follows when the value comes from the file.
        QCOMPARE(t.mp4_video_quality_value_label->text(), QStringLiteral("73"));
        QCOMPARE(t.compress_size_unit_combo->currentText(), QStringLiteral("KB"));
        QCOMPARE(t.video_compress_size_compare_combo->currentText(), QStringLiteral("more than"));
        QCOMPARE(t.jpeg_subsampling_combo->currentData().toString(), QStringLiteral("420"));
        // Lossy PNG mode restored: its enabled states follow from the first sync.
        QVERIFY(t.png_quality_spin->isEnabled());
        QVERIFY(!t.png_optimization_spin->isEnabled());
        // Restoring changed nothing on disk and left every control's signals working.
        QCOMPARE(dump(restored.stored_file()), dump(saved));
        for (const SortingPreferenceWidget &w : t._sorting_preference_widgets())
            QVERIFY2(!w.control->signalsBlocked(), qPrintable(w.name));
        t.webp_quality_spin->setValue(61);
        QCOMPARE(dump(restored.stored_file()["sorting_preferences"]["webp_quality_spin"]), QStringLiteral("61"));
    }

    // Each row stores one odd value and names the control to inspect and what it should then show.
    // Integers out of range are clamped to the nearest limit, and values of the wrong type leave
    // the default in place.
    void hand_edited_preferences_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("expected");
        QTest::newRow("too high") << R"({"jpeg_quality_spin":120})" << "jpeg_quality_spin" << "95";
        QTest::newRow("too low") << R"({"jpeg_quality_spin":-5})" << "jpeg_quality_spin" << "35";
        // This is the largest unsigned 64-bit number. Read as signed it would become -1 and clamp
        // to the lower limit, so 50000 shows that it is treated as large.
        QTest::newRow("huge") << R"({"mp4_video_cap_spin":18446744073709551615})" << "mp4_video_cap_spin" << "50000";
        // JSON 70.0 is a floating-point value, and only integers are accepted, so the default 80
        // stays.
        QTest::newRow("fraction") << R"({"jpeg_quality_spin":70.0})" << "jpeg_quality_spin" << "80";
        QTest::newRow("text number") << R"({"jpeg_quality_spin":"70"})" << "jpeg_quality_spin" << "80";
        QTest::newRow("bool as value") << R"({"png_quality_spin":true})" << "png_quality_spin" << "80";
        // Neither 0 nor the text "false" counts as a boolean, so the check keeps its default,
        // true. Only a JSON false turns it off.
        QTest::newRow("number as check") << R"({"image_compression_check":0})" << "image_compression_check" << "true";
        QTest::newRow("text false") << R"({"image_compression_check":"false"})" << "image_compression_check" << "true";
        QTest::newRow("json false") << R"({"image_compression_check":false})" << "image_compression_check" << "false";
        // The first key has the wrong type and is ignored, but the valid false beside it still
        // takes effect: one bad entry doesn't discard the others.
        QTest::newRow("text true") << R"({"delete_junk_files_check":"true","skip_already_sorted_check":false})"
                                   << "skip_already_sorted_check" << "false";
        QTest::newRow("unit KB") << R"({"compress_size_unit_combo":"KB"})" << "compress_size_unit_combo" << "KB";
        // Matching is case-sensitive, so "kb" finds no item and the default MB remains.
        QTest::newRow("unit kb") << R"({"compress_size_unit_combo":"kb"})" << "compress_size_unit_combo" << "MB";
        QTest::newRow("png data") << R"({"png_mode_combo":"lossy"})" << "png_mode_combo" << "Lossy";
        // The PNG mode is looked up by item data, not by label. "Lossy" is the label and "lossy"
        // the data, so the capitalised form leaves the default.
        QTest::newRow("png label") << R"({"png_mode_combo":"Lossy"})" << "png_mode_combo" << "Lossless";
        // Here the whole record is a string instead of an object, and it is ignored as a unit.
        QTest::newRow("not a map") << R"("jpeg_quality_spin=50")" << "jpeg_quality_spin" << "80";
    }

    void hand_edited_preferences()
    {
        QFETCH(QString, stored);
        QFETCH(QString, control);
        QFETCH(QString, expected);
        Json settings = Json::object();
        settings["sorting_preferences"] = Json::parse(stored.toStdString());
        TabFixture f(settings);
        bool found = false;
        for (const SortingPreferenceWidget &w : f.tab->_sorting_preference_widgets()) {
            if (w.name != control)
                continue;
            found = true;
            QString shown;
            // Reads whichever value the control type displays. A slider matches none of these
            // casts and would leave shown empty, so a row for the quality slider would need its
            // own branch.
            if (auto *check = qobject_cast<QCheckBox *>(w.control))
                shown = check->isChecked() ? "true" : "false";
            else if (auto *spin = qobject_cast<QSpinBox *>(w.control))
                shown = QString::number(spin->value());
            else if (auto *combo = qobject_cast<QComboBox *>(w.control))
                shown = combo->currentText();
            QCOMPARE(shown, expected);
        }
        // Without this, a misspelt control name in a row would skip every comparison and the row
        // would pass.
        QVERIFY(found);
        if (stored.contains("delete_junk_files_check"))
            QVERIFY(f.tab->delete_junk_files_check->isChecked());
    }

    void enabled_states_data()
    {
        QTest::addColumn<bool>("image_on");
        QTest::addColumn<bool>("video_on");
        QTest::addColumn<bool>("ffmpeg");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("lossy");
        QTest::addColumn<bool>("image_rule_on");
        // Expected: compress only, image card, jpeg spin, png quality, png optimization, image rule check,
        // image rule value, video card, check button, video slider, video rule check, video rule value,
        // options page shown, sort button.
        QTest::addColumn<QString>("expected");
        // Read against the list above: the fourth digit is 0 because PNG quality needs lossy mode,
        // and the last digits are 00001 because without FFmpeg the slider, the video rule controls
        // and the options page are off while sorting stays available.
        QTest::newRow("defaults, no ffmpeg") << true << true << false << false << false << true << "11101111100001";
        QTest::newRow("ffmpeg found") << true << true << true << false << false << true << "11101111111111";
        // With both compressions off, compress-only has no work and is disabled. Sorting needs no
        // compression, so its button stays on.
        QTest::newRow("both off") << false << false << true << false << false << true << "00000000000011";
        QTest::newRow("video only, no ffmpeg") << false << true << false << false << false << true
                                               << "10000001100001";
        // Lossy mode swaps the two PNG controls: quality becomes 1 and optimization 0.
        QTest::newRow("lossy png") << true << false << false << false << true << true << "11110110000001";
        QTest::newRow("image rule off") << true << false << false << false << false << false << "11101100000001";
        // A scan started by another feature locks everything here. The remaining 1 is the options
        // page, whose visibility depends on FFmpeg and not on the busy state.
        QTest::newRow("busy") << true << true << true << true << false << true << "00000000000010";
    }

    void enabled_states()
    {
        QFETCH(bool, image_on);
        QFETCH(bool, video_on);
        QFETCH(bool, ffmpeg);
        QFETCH(bool, busy);
        QFETCH(bool, lossy);
        QFETCH(bool, image_rule_on);
        QFETCH(QString, expected);
        TabFixture f;
        SortTab &t = *f.tab;
        f.ffmpeg_ready = ffmpeg;
        t.image_compression_check->setChecked(image_on);
        t.video_compression_check->setChecked(video_on);
        t.png_mode_combo->setCurrentIndex(lossy ? 1 : 0);
        t.compress_size_rule_check->setChecked(image_rule_on);
        if (busy)
            f.ops._start_operation("duplicates", "Duplicate scan");
        // Changing ffmpeg_ready sends no signal, so the states have to be recomputed by hand once
        // every input is set.
        t._sync_sort_compression_rule_controls();

        const QList<QWidget *> widgets = {t.compress_only_btn,       t.sort_image_box,
                                          t.jpeg_quality_spin,       t.png_quality_spin,
                                          t.png_optimization_spin,   t.compress_size_rule_check,
                                          t.compress_size_value_spin, t.sort_video_box,
                                          t.sort_ffmpeg_install_btn, t.mp4_video_quality_slider,
                                          t.video_compress_size_rule_check, t.video_compress_size_value_spin};
        QString actual;
        // isEnabled() is also false when a parent is disabled, so each digit is what the user
        // would meet, including the effect of a disabled card.
        for (QWidget *w : widgets)
            actual += w->isEnabled() ? '1' : '0';
        actual += t.sort_video_stack->currentWidget() == t.sort_video_options_panel ? '1' : '0';
        actual += t.sort_compress_btn->isEnabled() ? '1' : '0';
        QCOMPARE(actual, expected);
        QCOMPARE(f.header_recurring.isEnabled(), !busy);
        QCOMPARE(t.sort_compression_settings_panel->isEnabled(), !busy);
        // The compression check depends only on the busy state. If it were disabled along with its
        // card, a user who had turned image compression off could not turn it on again.
        QCOMPARE(t.image_compression_check->isEnabled(), !busy);
    }

    void reset_button_and_recurring_button_follow_the_registry()
    {
        TabFixture f;
        SortTab &t = *f.tab;
        QVERIFY(!t.recurring_operation_btn->isEnabled());
        f.recurring_record = true;
        t._sync_sort_compression_rule_controls();
        QVERIFY(t.recurring_operation_btn->isEnabled());
        // Removes the first reason for the button to be enabled, so the check below can succeed
        // only through the remembered operation. Either one is enough.
        f.recurring_record = false;
        f.library_root = QStringLiteral("/srv/Photos");
        t._remember_last_sort_operation(t._current_sort_operation_spec("sort"));
        t._sync_sort_compression_rule_controls();
        QVERIFY(t.recurring_operation_btn->isEnabled());
        QCOMPARE(dump(f.stored_file()["last_sort_operation"]["root"]), QStringLiteral(R"("/srv/Photos")"));

        const auto [cancel, id] = f.ops._start_operation("sorting", "Sorting");
        // Goes through the operations object rather than the tab, which tests that the rule
        // registered in the fixture is really called.
        f.ops._sync_contextual_action_states();
        QVERIFY(!t.sort_reset_all_btn->isEnabled());
        QVERIFY(!t.recurring_operation_btn->isEnabled());
        // The id returned by the start is passed back, so the finish refers to that particular
        // run. The buttons come back because both conditions hold again: nothing is running and an
        // operation is remembered.
        f.ops._finish_operation("sorting", *id);
        f.ops._sync_contextual_action_states();
        QVERIFY(t.sort_reset_all_btn->isEnabled());
        QVERIFY(t.recurring_operation_btn->isEnabled());
    }

    void operation_spec_from_the_controls()
    {
        TabFixture f;
        SortTab &t = *f.tab;
        // Surrounding spaces and the trailing slash are both removed, so the spec holds
        // /srv/Photos.
        f.library_root = QStringLiteral("  /srv/Photos/  ");
        t.video_compression_check->setChecked(false);
        t.compress_size_compare_combo->setCurrentText("more than");
        t.compress_size_value_spin->setValue(5);
        t.compress_size_unit_combo->setCurrentText("KB");
        t.png_mode_combo->setCurrentIndex(1);
        t.png_quality_spin->setValue(42);  // disabled in lossless mode, still read
        // 9000 is above the default cap of 8000. The spec carries the floor just as it was
        // entered.
        t.mp4_video_floor_spin->setValue(9000);

        const Json spec = t._current_sort_operation_spec(" Compress_Only ");
        // The spec must already be in normal form: normalizing it again has to give identical
        // text.
        QCOMPARE(dump(spec), dump(_normalized_sort_operation_spec(spec)));
        QCOMPARE(dump(spec["operation"]), QStringLiteral(R"("compress_only")"));
        QCOMPARE(dump(spec["root"]), QStringLiteral(R"("/srv/Photos")"));
        // The threshold uses units of 1024, so 5 KB gives 5 * 1024 = 5120 bytes.
        QCOMPARE(dump(spec["image_compression_rule"]),
                 QStringLiteral(R"({"compare":"more than","value":5,"unit":"KB","threshold_bytes":5120})"));
        // A null rule has two causes: compression of that kind is off, as here, or its size rule
        // is unchecked, as tested for images further down.
        QVERIFY(spec["video_compression_rule"].is_null());
        QCOMPARE(dump(spec["compression_settings"]["png_mode"]), QStringLiteral(R"("lossy")"));
        QCOMPARE(dump(spec["compression_settings"]["png_quality"]), QStringLiteral("42"));
        QCOMPARE(dump(spec["compression_settings"]["mp4_video_bitrate_floor_kbps"]), QStringLiteral("9000"));
        // An operation name that isn't known becomes "sort". A folder passed as the second
        // argument takes the place of the library root.
        QCOMPARE(dump(t._current_sort_operation_spec("organize", "/srv/Other")["operation"]), QStringLiteral(R"("sort")"));
        QCOMPARE(dump(t._current_sort_operation_spec("sort", "/srv/Other")["root"]), QStringLiteral(R"("/srv/Other")"));

        t.compress_size_rule_check->setChecked(false);
        QVERIFY(t._current_sort_operation_spec("sort")["image_compression_rule"].is_null());
        t.video_compression_check->setChecked(true);
        // The default video limit is 10 MB, which gives 10 * 1024 * 1024 = 10485760 bytes.
        QCOMPARE(dump(t._current_sort_operation_spec("sort")["video_compression_rule"]["threshold_bytes"]),
                 QStringLiteral("10485760"));
    }

    void reset_brings_back_the_defaults_once()
    {
        TabFixture f;
        SortTab &t = *f.tab;
        // The spy starts before the controls are changed, so the single entry expected later also
        // shows that ordinary changes write nothing to the log.
        QSignalSpy logs(f.ops.signals(), &UISignals::log);
        t.image_compression_check->setChecked(false);
        t.compress_size_compare_combo->setCurrentText("more than");
        t.compress_size_value_spin->setValue(5);
        t.compress_size_unit_combo->setCurrentText("KB");
        t.png_mode_combo->setCurrentIndex(1);
        t.mp4_video_quality_slider->setValue(12);
        t.jpeg_progressive_check->setChecked(false);
        // Deletes what the changes above have saved, so whatever the file holds afterwards was
        // written by the reset.
        QFile::remove(f.settings._settings_file());

        t.reset_all_sorting_settings();
        QVERIFY(t.image_compression_check->isChecked());
        QVERIFY(t.jpeg_progressive_check->isChecked());
        QCOMPARE(t.compress_size_compare_combo->currentText(), QStringLiteral("less than"));
        QCOMPARE(t.compress_size_value_spin->value(), 1);
        QCOMPARE(t.compress_size_unit_combo->currentText(), QStringLiteral("MB"));
        QCOMPARE(t.png_mode_combo->currentData().toString(), QStringLiteral("lossless"));
        QCOMPARE(t.mp4_video_quality_value_label->text(), QStringLiteral("50"));
        // The enabled states have to follow the restored lossless mode: quality off, optimization
        // on.
        QVERIFY(!t.png_quality_spin->isEnabled());
        QVERIFY(t.png_optimization_spin->isEnabled());
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.at(0).at(0).toString(), QStringLiteral("Sorting options reset."));
        QCOMPARE(logs.at(0).at(1).toString(), QStringLiteral("#5D4037"));
        // Exactly one call with an empty list, which clears the browser's sorting view.
        QCOMPARE(f.browser_calls, QStringList{"sorting:"});
        QCOMPARE(f.dashboard_line, QStringLiteral("Results: 0"));

        // The defaults were saved: a new tab built from the file shows them.
        TabFixture restarted(f.stored_file());
        QCOMPARE(dump(restarted.stored_file()["sorting_preferences"]),
                 dump(_sorting_preferences_record(restarted.tab->_sorting_preference_widgets())));
        QCOMPARE(restarted.tab->mp4_video_quality_slider->value(), 50);
    }

    void chart_shows_the_measured_library()
    {
        QTemporaryDir library;
        QVERIFY(write_file(library.filePath("2024/March/a.jpg"), QByteArray(3000, 'x')));
        QVERIFY(write_file(library.filePath("clip.mov"), QByteArray(7000, 'x')));
        QVERIFY(write_file(library.filePath("notes.txt"), QByteArray(11, 'x')));

        TabFixture f;
        SortTab &t = *f.tab;
        DiskSpacePieWidget &chart = *t.sort_disk_space_chart;
        // With both compressions off the chart shows one pie of current usage. The comparison view
        // appears only once one of them is on.
        t.image_compression_check->setChecked(false);
        t.video_compression_check->setChecked(false);

        // A folder that doesn't exist is refused at once with a message, and no calculation is
        // started.
        f.library_root = library.filePath("missing");
        t._refresh_sort_disk_space_async();
        QCOMPARE(chart.message(), QStringLiteral("Choose a library folder to show library usage."));
        QVERIFY(!chart.calculating());

        f.library_root = QStringLiteral(" ") + library.path() + QStringLiteral(" ");
        t._refresh_sort_disk_space_async();
        // Checked before the event loop runs again, so the request is still pending. The wait on
        // the next line lets the result arrive.
        QVERIFY(chart.calculating());
        // The three files have different sizes, 3000, 7000 and 11 bytes, so a file counted in the
        // wrong category would show up in the totals.
        QTRY_COMPARE(usage(chart.current(), "images"), qint64(3000));
        QCOMPARE(usage(chart.current(), "videos"), qint64(7000));
        QCOMPARE(usage(chart.current(), "other"), qint64(11));
        QCOMPARE(usage(chart.current(), "image_count"), qint64(1));
        QCOMPARE(usage(chart.current(), "video_count"), qint64(1));
        QCOMPARE(usage(chart.current(), "other_count"), qint64(1));
        QVERIFY(!chart.calculating());
        QVERIFY(!chart.show_comparison());

        // Turning compression on compares: "Before" is the current totals, "After" unknown.
        t.image_compression_check->setChecked(true);
        QVERIFY(chart.show_comparison());
        QCOMPARE(usage(*chart.before(), "videos"), qint64(7000));
        QVERIFY(!chart.after());

        // An after snapshot fills the "After" pie.
        QVERIFY(write_file(library.filePath("more.png"), QByteArray(500, 'x')));
        t._refresh_sort_after_disk_space_async(library.path());
        QTRY_VERIFY(chart.after().has_value());
        QCOMPARE(usage(*chart.after(), "images"), qint64(3500));
        // Until a run stores its own snapshot, "Before" repeats the current totals. The new
        // measurement raised those to 3000 + 500 = 3500, so both sides show the same number.
        QCOMPARE(usage(*chart.before(), "images"), qint64(3500));

        // Results of an older request and failures change no totals.
        DiskSpaceResult stale;
        // Each request has its own token, and a result counts only if it carries the current one.
        // If this one were accepted, images would drop to 1 and the 3500 check below would fail.
        stale.token = t._sort_disk_space_token - 1;
        stale.summary = LibraryUsageSummary{1, 1, 1, 1, 1, 1};
        Q_EMIT f.ops.signals()->disk_space_done(QVariant::fromValue(stale));
        DiskSpaceResult failed;
        // Carries the current token, so it is taken as an answer to the latest request. The error
        // changes the message but leaves the last good totals standing.
        failed.token = t._sort_disk_space_token;
        failed.error = QStringLiteral("boom");
        t.image_compression_check->setChecked(false);
        Q_EMIT f.ops.signals()->disk_space_done(QVariant::fromValue(failed));
        QCOMPARE(usage(chart.current(), "images"), qint64(3500));
        QCOMPARE(chart.message(), QStringLiteral("Could not calculate disk usage."));

        // A finished manual run hands over its own before and after totals.
        t.image_compression_check->setChecked(true);
        // From here on "Before" is the run's own 9000 and no longer a copy of the current totals.
        // The current totals take the after value, 4000, so no new measurement is needed.
        t._store_sort_disk_space_snapshots(LibraryUsageSummary{9000, 0, 0, 3, 0, 0},
                                           LibraryUsageSummary{4000, 0, 0, 3, 0, 0});
        t._update_sort_disk_space_chart();
        QCOMPARE(usage(*chart.before(), "images"), qint64(9000));
        QCOMPARE(usage(*chart.after(), "images"), qint64(4000));
        QCOMPARE(usage(chart.current(), "images"), qint64(4000));
    }
};

TIDYFOLD_TEST_CLASS(SortTabTest);
#include "test_sort_tab.moc"
