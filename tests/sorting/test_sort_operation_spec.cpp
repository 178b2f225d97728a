/*
 * Checks how the record of a Sort operation is normalised, put into words, stored as the last
 * operation and read back, along with the storing of sort preferences. The records are ordered
 * JSON, so many checks compare dumped text or key lists and thereby fix the order of the keys as
 * well as the values. Normalising repairs or replaces unusable values, whereas reading the last
 * operation either returns the stored record as it is or nothing. A record is normalised before it
 * is remembered, and the completion time is added afterwards.
 */
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_preferences.h"
#include "support/test_main.h"

#include <QDir>
#include <QTest>
#include <QTimeZone>

using namespace tidyfold;
using Json = nlohmann::ordered_json;


namespace {

// Malformed text throws, so a typing error in a test record fails the test and is not read as
// null.
Json parse(const char *text) { return Json::parse(text); }

// Comparing the text is stricter than comparing the values: 1 and 1.0 are equal as JSON numbers
// but are dumped differently, and so are objects whose keys stand in another order.
QString dump(const Json &value) { return QString::fromStdString(value.dump()); }

// The order of the keys matters, because the result is compared as dumped text.
Json default_settings()
{
    return parse(R"({"jpeg_quality":80,"jpeg_subsampling":"auto","jpeg_progressive":true,"webp_quality":60,
        "mp4_video_quality":50,"mp4_video_bitrate_floor_kbps":1000,"mp4_video_bitrate_cap_kbps":8000,
        "png_mode":"lossless","png_quality":80,"png_optimization":3})");
}

// Gives the keys in stored order, which ordered_json keeps as the order of insertion.
QStringList keys_of(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

}  // namespace

class SortOperationSpecTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalising_none_gives_the_defaults()
    {
        // Json() is null. Even so, the spec comes back complete, with all ten keys.
        const Json spec = _normalized_sort_operation_spec(Json());
        QCOMPARE(keys_of(spec), QStringList({"version", "operation", "root", "image_compression",
                                             "video_compression", "skip_already_sorted", "delete_junk_files",
                                             "compression_settings", "image_compression_rule",
                                             "video_compression_rule"}));
        QCOMPARE(dump(spec["version"]), dump(Json(1)));
        QCOMPARE(dump(spec["operation"]), dump(Json("sort")));
        QCOMPARE(dump(spec["root"]), dump(Json("")));
        QCOMPARE(dump(spec["image_compression"]), dump(Json(false)));
        QCOMPARE(dump(spec["video_compression"]), dump(Json(false)));
        QCOMPARE(dump(spec["skip_already_sorted"]), dump(Json(true)));
        QCOMPARE(dump(spec["delete_junk_files"]), dump(Json(false)));
        QCOMPARE(dump(spec["compression_settings"]), dump(default_settings()));
        // A missing rule is stored as null and its key stays present, so readers find the same
        // keys in each spec.
        QVERIFY(spec["image_compression_rule"].is_null());
        QVERIFY(spec["video_compression_rule"].is_null());
        // An array is no usable spec either and gives the same defaults as null.
        QCOMPARE(dump(_normalized_sort_operation_spec(Json::array({1, 2}))), dump(spec));
    }

    void stored_preferences_replace_only_their_own_key()
    {
        // "stale" is not a known preference, and the 70 is there to show that an old value is read
        // first and later replaced.
        Json settings = parse(R"({"last_scan_root":"/srv/Photos","sorting_preferences":{"stale":1,"jpeg_quality_spin":70},
            "junk_scan_options":{"a":true}})");
        QCOMPARE(_load_sort_preferences(settings).jpeg_quality, 70);
        SortPreferences preferences;
        preferences.png_mode = QStringLiteral("lossy");
        _store_sort_preferences(settings, preferences);
        // sorting_preferences keeps its place in the middle: assigning to a key that exists does
        // not move it.
        QCOMPARE(keys_of(settings), QStringList({"last_scan_root", "sorting_preferences", "junk_scan_options"}));
        // The stored object is replaced as a whole and not merged, which is why "stale" is gone.
        QCOMPARE(keys_of(settings["sorting_preferences"]), SortPreferences::keys());
        QCOMPARE(dump(settings["last_scan_root"]), QStringLiteral(R"("/srv/Photos")"));
        QCOMPARE(dump(settings["junk_scan_options"]), QStringLiteral(R"({"a":true})"));
        // Only png_mode was changed in preferences, so equality also means that the old quality of
        // 70 did not survive.
        QCOMPARE(_load_sort_preferences(settings), preferences);
        // A settings record that is not an object reads as the defaults.
        QCOMPARE(_load_sort_preferences(parse("[1,2]")), SortPreferences{});
    }

    void normalising_single_keys_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Blanks are trimmed and capitals lowered before the name is compared.
        QTest::newRow("operation blank Compress_Only") << R"({"operation":" Compress_Only"})" << "operation" << R"("compress_only")";
        // "compress" is not taken as a short form of compress_only; an unknown name becomes a
        // sort.
        QTest::newRow("operation compress") << R"({"operation":"compress"})" << "operation" << R"("sort")";
        QTest::newRow("operation empty") << R"({"operation":""})" << "operation" << R"("sort")";
        QTest::newRow("operation number") << R"({"operation":5})" << "operation" << R"("sort")";
        // The outer blanks go first, then the double slash and the "." are removed and "Trip/.."
        // cancels out, which leaves /srv/Photos.
        QTest::newRow("root slashes") << R"({"root":"  /srv//Photos/./Trip/../  "})" << "root" << R"("/srv/Photos")";
        QTest::newRow("root number") << R"({"root":12})" << "root" << R"("")";
        QTest::newRow("skip missing") << R"({})" << "skip_already_sorted" << "true";
        QTest::newRow("skip false") << R"({"skip_already_sorted":false})" << "skip_already_sorted" << "false";
        // Only a real boolean is accepted. The text "false" is not one, so the default of this key
        // applies, and that is true.
        QTest::newRow("skip text false") << R"({"skip_already_sorted":"false"})" << "skip_already_sorted" << "true";
        // The same rule with a default of false: the text "true" must not switch compression on.
        QTest::newRow("image text true") << R"({"image_compression":"true"})" << "image_compression" << "false";
        QTest::newRow("image text false") << R"({"image_compression":"false"})" << "image_compression" << "false";
        QTest::newRow("image number 1") << R"({"image_compression":1})" << "image_compression" << "false";
        QTest::newRow("image true") << R"({"image_compression":true})" << "image_compression" << "true";
        QTest::newRow("junk list") << R"({"delete_junk_files":[1]})" << "delete_junk_files" << "false";
        QTest::newRow("video true") << R"({"video_compression":true})" << "video_compression" << "true";
        // 70 replaces the default in its old position, the other defaults are filled in, and the
        // unknown key "extra" is kept at the end.
        QTest::newRow("settings merge")
            << R"({"compression_settings":{"jpeg_quality":70,"extra":"x"}})" << "compression_settings"
            << R"({"jpeg_quality":70,"jpeg_subsampling":"auto","jpeg_progressive":true,"webp_quality":60,
                  "mp4_video_quality":50,"mp4_video_bitrate_floor_kbps":1000,"mp4_video_bitrate_cap_kbps":8000,
                  "png_mode":"lossless","png_quality":80,"png_optimization":3,"extra":"x"})";
        QTest::newRow("settings number") << R"({"compression_settings":7})" << "compression_settings"
                                         << QString::fromStdString(default_settings().dump());
        // Switching a kind off does not drop its rule, so the rule is still there when the kind is
        // switched on again.
        QTest::newRow("rule kept while kind off")
            << R"({"image_compression":false,"image_compression_rule":{"compare":"more than"}})"
            << "image_compression_rule" << R"({"compare":"more than"})";
        // A rule that is not an object becomes null, which means no rule.
        QTest::newRow("rule text") << R"({"video_compression_rule":"10 MB"})" << "video_compression_rule" << "null";
        // The version is written by the normalising and not copied from the input.
        QTest::newRow("version ignored") << R"({"version":7})" << "version" << "1";
    }

    void normalising_single_keys()
    {
        QFETCH(QString, input);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const Json spec = _normalized_sort_operation_spec(Json::parse(input.toStdString()));
        // Ten keys come out whatever the input holds, be it an empty object or an extra version.
        QCOMPARE(spec.size(), size_t(10));
        // Parsing and dumping the expected text removes the line breaks and indents of the raw
        // strings above.
        QCOMPARE(QString::fromStdString(spec[key.toStdString()].dump()),
                 QString::fromStdString(Json::parse(expected.toStdString()).dump()));
    }

    void normalising_resolves_relative_roots_and_is_stable()
    {
        const Json spec = _normalized_sort_operation_spec(
            parse(R"({"root":"Pictures/","operation":"compress_only","completed_at":"2024-03-05T14:07:00","x":1})"));
        // A relative root is resolved against the current folder, and its closing slash is
        // dropped.
        QCOMPARE(QString::fromStdString(spec["root"].get<std::string>()), QDir::current().absoluteFilePath("Pictures"));
        // Unknown keys at the top level are dropped, and completed_at is one of them. Anyone who
        // needs the time has to add it after normalising.
        QVERIFY(!spec.contains("completed_at"));
        QVERIFY(!spec.contains("x"));
        // Normalising a second time must change nothing, so a stored spec can be passed through
        // again.
        QCOMPARE(dump(_normalized_sort_operation_spec(spec)), dump(spec));
    }

    void summaries_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // 75.9 is cut to 75 and not rounded, the text "55" is read as a number, " More Than " is
        // trimmed and lowered, and "kb" is shown as KB. The video settings are not given and show
        // their defaults. The seconds of the completion time are left out.
        QTest::newRow("sort all on, completed")
            << R"({"operation":"sort","root":"/srv/Photos","image_compression":true,"video_compression":true,
                  "skip_already_sorted":true,"delete_junk_files":true,
                  "compression_settings":{"jpeg_quality":75.9,"webp_quality":"55","png_mode":"lossy"},
                  "image_compression_rule":{"compare":"less than","value":1,"unit":"MB","threshold_bytes":1048576},
                  "video_compression_rule":{"compare":" More Than ","value":"5","unit":"kb"},
                  "completed_at":"2024-03-05T14:07:31"})"
            << "Operation: Sort into Year / Month folders\n"
               "Library folder: /srv/Photos\n"
               "Delete junk files (Trash): Yes\n"
               "Image compression: On\n"
               "Video compression: On\n"
               "Skip already sorted folders: Yes\n"
               "Image settings: JPEG 75, WebP 55, PNG Lossy\n"
               "Image size rule: Do not compress if size is less than 1 MB\n"
               "Video settings: quality 50, bitrate 1000-8000 kbps\n"
               "Video size rule: Do not compress if size is more than 5 KB\n"
               "Completed: 05 Mar 2024 at 14:07";
        // Compress only has no line about already sorted folders, because that choice belongs to
        // sorting. Video compression is off, so its settings and its rule are not mentioned. The
        // folder line stays, with nothing after the blank.
        QTest::newRow("compress only, no rule, no root")
            << R"({"operation":"compress_only","image_compression":true,"skip_already_sorted":false})"
            << "Operation: Compress Only\n"
               "Library folder: \n"
               "Delete junk files (Trash): No\n"
               "Image compression: On\n"
               "Video compression: Off\n"
               "Image settings: JPEG 80, WebP 60, PNG Lossless\n"
               "Image size rule: None";
        // A rule is shown only while its kind is on. A completion time that cannot be read removes
        // the whole line and does not raise an error.
        QTest::newRow("rule of an off kind not shown, bad time")
            << R"({"root":"/srv/P","skip_already_sorted":false,"image_compression_rule":{"compare":"less than"},
                  "completed_at":"yesterday"})"
            << "Operation: Sort into Year / Month folders\n"
               "Library folder: /srv/P\n"
               "Delete junk files (Trash): No\n"
               "Image compression: Off\n"
               "Video compression: Off\n"
               "Skip already sorted folders: No";
        // "high" and [1] are no numbers, so the defaults 50 and 8000 are shown. In the rule "ten"
        // becomes 0 and the missing unit becomes MB, while the comparison "equal to" is passed on
        // as written.
        QTest::newRow("unreadable values fall back")
            << R"({"root":"/srv/P","video_compression":true,
                  "compression_settings":{"mp4_video_quality":"high","mp4_video_bitrate_cap_kbps":[1]},
                  "video_compression_rule":{"compare":"equal to","value":"ten"}})"
            << "Operation: Sort into Year / Month folders\n"
               "Library folder: /srv/P\n"
               "Delete junk files (Trash): No\n"
               "Image compression: Off\n"
               "Video compression: On\n"
               "Skip already sorted folders: Yes\n"
               "Video settings: quality 50, bitrate 1000-8000 kbps\n"
               "Video size rule: Do not compress if size is equal to 0 MB";
    }

    void summaries()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The record is passed in unnormalised, because normalising would drop completed_at before
        // the summary could show it.
        QCOMPARE(_sort_operation_summary(Json::parse(input.toStdString())), expected);
    }

    void rule_summaries_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("expected");
        // null means no rule, but an empty object is a rule with nothing filled in. Its missing
        // comparison leaves two blanks in a row before the 0 MB.
        QTest::newRow("null") << "null" << "Image size rule: None";
        QTest::newRow("empty map") << "{}" << "Image size rule: Do not compress if size is  0 MB";
        // 2.9 is cut to 2, as the quality values are, and the unit is trimmed before it is put in
        // capitals.
        QTest::newRow("fraction") << R"({"compare":"LESS THAN","value":2.9,"unit":" kb "})"
                                  << "Image size rule: Do not compress if size is less than 2 KB";
        QTest::newRow("false value") << R"({"compare":"more than","value":false})"
                                     << "Image size rule: Do not compress if size is more than 0 MB";
    }

    void rule_summaries()
    {
        QFETCH(QString, rule);
        QFETCH(QString, expected);
        QCOMPARE(_compression_rule_summary(Json::parse(rule.toStdString()), QStringLiteral("Image")), expected);
    }

    void completion_times_are_read_as_local_time()
    {
        // A date without a time means midnight, local time.
        QCOMPARE(_parse_completed_at("2024-03-05"), QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        // A blank may stand in place of the T, outer blanks are ignored, and fractions of a second
        // are kept.
        QCOMPARE(_parse_completed_at(" 2024-03-05 14:07:31.250 "), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 31, 250)));
        const auto with_offset = _parse_completed_at("2024-03-05T14:07:00+02:00");
        QVERIFY(with_offset);
        // 14:07 at two hours ahead of UTC is 12:07 UTC. The moment is kept, and only its
        // presentation changes to local time.
        QCOMPARE(with_offset->toUTC(), QDateTime(QDate(2024, 3, 5), QTime(12, 7), QTimeZone::utc()));
        QCOMPARE(with_offset->timeSpec(), Qt::LocalTime);
        // Impossible dates and hours are refused and not rolled over: 30 February must not turn
        // into 1 March.
        for (const char *bad : {"", "2024-13-01", "2024-02-30T10:00", "05.03.2024", "2024-03-05T25:00"})
            QVERIFY2(!_parse_completed_at(bad), bad);
    }

    void remembering_the_last_operation()
    {
        Json settings = parse(R"({"last_scan_root":"/srv/Photos"})");
        // The 900 milliseconds show that the stored time is cut to 14:07:31 and not rounded up to
        // 32.
        const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 31, 900));

        // A spec that is not an object, or whose root is blank, is refused with false, and the
        // settings are not touched.
        QVERIFY(!_remember_last_sort_operation(settings, Json("sort"), now));
        QVERIFY(!_remember_last_sort_operation(settings, parse(R"({"root":"   "})"), now));
        QVERIFY(!settings.contains("last_sort_operation"));

        QVERIFY(_remember_last_sort_operation(
            settings, parse(R"({"operation":"compress_only","root":"/srv/Photos","image_compression":true})"), now));
        // A reference into settings, used again further down. ordered_json keeps its members in a
        // vector, so adding a key to settings in between could leave it dangling.
        const Json &stored = settings["last_sort_operation"];
        // completed_at is added after the normalised keys and is therefore the last one.
        QCOMPARE(keys_of(stored).last(), QStringLiteral("completed_at"));
        QCOMPARE(dump(stored["completed_at"]), dump(Json("2024-03-05T14:07:31")));
        QCOMPARE(dump(stored["operation"]), dump(Json("compress_only")));

        // A spec without a folder leaves the older record in place.
        QVERIFY(!_remember_last_sort_operation(settings, parse(R"({"root":""})"), now));
        QCOMPARE(dump(settings["last_sort_operation"]["operation"]), dump(Json("compress_only")));

        const auto last = _last_sort_operation(settings);
        QVERIFY(last);
        // The record is returned with its completion time, so reading it does not send it through
        // the normalising.
        QCOMPARE(dump(*last), dump(stored));
        QVERIFY(_sort_operation_summary(*last).endsWith("Completed: 05 Mar 2024 at 14:07"));
    }

    void reading_the_last_operation_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("present");
        // Capitals are accepted when the kind is checked, but the record is handed back with
        // "SORT" as it was stored.
        QTest::newRow("capitals kept") << R"({"operation":"SORT","root":"/srv/P"})" << true;
        QTest::newRow("blank root") << R"({"operation":"sort","root":"   "})" << false;
        // Normalising turns an unknown or missing kind into a sort. Here such a record counts as
        // no last operation at all, as the next row shows too.
        QTest::newRow("unknown kind") << R"({"operation":"organize","root":"/srv/P"})" << false;
        QTest::newRow("no kind") << R"({"root":"/srv/P"})" << false;
        QTest::newRow("not a map") << R"("sort")" << false;
    }

    void reading_the_last_operation()
    {
        QFETCH(QString, stored);
        QFETCH(bool, present);
        Json settings = Json::object();
        settings["last_sort_operation"] = Json::parse(stored.toStdString());
        const auto last = _last_sort_operation(settings);
        QCOMPARE(bool(last), present);
        // The returned record must equal the stored one in values and key order, with nothing
        // filled in.
        if (present)
            QCOMPARE(dump(*last), dump(settings["last_sort_operation"]));
    }
};

TIDYFOLD_TEST_CLASS(SortOperationSpecTest);
#include "test_sort_operation_spec.moc"
