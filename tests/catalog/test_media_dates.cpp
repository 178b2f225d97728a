/*
 * Checks how a date and a camera are found for a media file: parsing date text, the window of
 * believable dates, the choice among EXIF tags, and the fall back to video tags and file times.
 * The tests write real images and videos, set their file times and question a MediaMetadata
 * object, whose exif_reads count shows whether its cache answered. Expected values are local
 * times, so the whole class runs under one fixed time zone, set before the first test and put back
 * after the last.
 */
#include "catalog/media_dates.h"
#include "compress/ffprobe_access.h"
#include "platform/file_status.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>
#include <ctime>

using namespace tidyfold;
using tidyfold::testing::ExifFields;

namespace {

// Adds six digits of microseconds to iso_seconds, so that a lost or rounded fraction shows, as in
// "2023-05-01T12:00:00.123456". A missing date becomes "none", which lets accepted and rejected
// values share one column of expected text.
QString full_text(const std::optional<MediaDateTime> &dt)
{
    if (!dt)
        return QStringLiteral("none");
    return dt->iso_seconds() + QString::asprintf(".%06d", dt->microsecond());
}

// Turns a local wall-clock time into Unix nanoseconds. mktime reads the zone of the process, so
// the result depends on the TZ that initTestCase sets. The hour defaults to noon, which is where
// the 12:00:00 in the expected file dates comes from.
std::int64_t ns_of_local(int y, int mo, int d, int h = 12)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    // -1 lets mktime work out summer time itself. With 0, noon on 2005-06-07 would be taken as
    // winter time and read back as 13:00.
    tm.tm_isdst = -1;
    return std::int64_t(mktime(&tm)) * 1000000000LL;
}

FfprobeAccess real_ffprobe() { return program_ffprobe_access(); }

}  // namespace

// Central European time, written out so that no zone database is needed.
class MediaDatesTest : public QObject {
    Q_OBJECT
    QByteArray m_saved_tz;
    // Tells an unset TZ from one set to nothing: qgetenv gives an empty array for both, but
    // cleanup has to unset the one and set the other.
    bool m_had_tz = false;

private Q_SLOTS:
    void initTestCase()
    {
        m_had_tz = qEnvironmentVariableIsSet("TZ");
        m_saved_tz = qgetenv("TZ");
        // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time, two
        // hours ahead, runs from the last Sunday of March to the last Sunday of October.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // Makes the C library take over the changed variable; changing the environment alone need
        // not reach its time functions.
        tzset();
    }
    void cleanupTestCase()
    {
        if (m_had_tz)
            qputenv("TZ", m_saved_tz);
        else
            qunsetenv("TZ");
        tzset();
    }

    void normalizer_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exif form") << "2023:05:01 14:30:00" << "2023-05-01T14:30:00.000000";
        // The length of 21 is 19 characters and two NULs. Without it the text would end at the
        // first NUL and the padding would never reach the parser.
        QTest::newRow("nul padding") << QString::fromLatin1("2023:05:01 14:30:00\0\0", 21) << "2023-05-01T14:30:00.000000";
        QTest::newRow("first line only") << "2023:05:01 14:30:00\nsecond line" << "2023-05-01T14:30:00.000000";
        QTest::newRow("one-digit fields") << "2023:5:1 9:3:7" << "2023-05-01T09:03:07.000000";
        QTest::newRow("run of blanks") << "2023:05:01   14:30:00" << "2023-05-01T14:30:00.000000";
        QTest::newRow("iso blank separator") << "  2023-05-01 14:30:00 " << "2023-05-01T14:30:00.000000";
        QTest::newRow("iso any separator") << "2023-05-01x14:30" << "2023-05-01T14:30:00.000000";
        QTest::newRow("date alone") << "2023-05-01" << "2023-05-01T00:00:00.000000";
        QTest::newRow("hour alone") << "2023-05-01T10" << "2023-05-01T10:00:00.000000";
        // 10:00 UTC in May is 12:00 in summer time.
        QTest::newRow("utc summer") << "2023-05-01T10:00:00.000000Z" << "2023-05-01T12:00:00.000000";
        // 10:00 at five hours behind UTC is 15:00 UTC, which is 16:00 in winter time.
        QTest::newRow("offset winter") << "2023-01-15T10:00:00-05:00" << "2023-01-15T16:00:00.000000";
        // Digits after the sixth are cut off, not rounded: .123456789 gives 123456, where rounding
        // would give 123457. The Z behind the long fraction still has to count, hence 12:00.
        QTest::newRow("nine digits keep utc") << "2023-05-01T10:00:00.123456789Z" << "2023-05-01T12:00:00.123456";
        // 10:00 at +01:00 is 09:00 UTC and so 11:00 in summer time.
        QTest::newRow("seven digits keep offset") << "2023-05-01T10:00:00.1234567+01:00" << "2023-05-01T11:00:00.123456";
        QTest::newRow("millis naive") << "2023-05-01T10:00:00.250" << "2023-05-01T10:00:00.250000";
        // With colons in the date, whatever follows the seconds is dropped, here an offset and in
        // the next row a fraction. The time is taken as local and stays 14:30.
        QTest::newRow("offset after exif form ignored") << "2023:05:01 14:30:00+02:00" << "2023-05-01T14:30:00.000000";
        QTest::newRow("fraction after exif form") << "2023:05:01 14:30:00.123" << "2023-05-01T14:30:00.000000";
        // On this day the clock jumps from 02:00 to 03:00, so 02:30 never occurs. The fields are
        // kept as written and not moved to 03:30.
        QTest::newRow("time in dst gap kept") << "2024-03-31 02:30:00" << "2024-03-31T02:30:00.000000";
        QTest::newRow("all zeros") << "0000:00:00 00:00:00" << "none";
        QTest::newRow("no real day") << "2023:02:30 10:00:00" << "none";
        QTest::newRow("hour 24") << "2023-05-01T24:00:00" << "none";
        QTest::newRow("empty") << "" << "none";
        QTest::newRow("blank") << "   " << "none";
        QTest::newRow("words") << "yesterday" << "none";
    }

    void normalizer()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(full_text(_normalize_media_datetime(value)), expected);
    }

    void validity_window()
    {
        // The lower bound belongs to the window: the first moment of 1970 is valid, one second
        // earlier is not.
        const auto epoch = MediaDateTime::from_fields(1970, 1, 1);
        QVERIFY(_is_valid_media_datetime(epoch));
        QVERIFY(!_is_valid_media_datetime(epoch->add_microseconds(-1000000)));
        const MediaDateTime now = MediaDateTime::now_local();
        // The window ends two days from now. Testing one minute inside and one minute outside
        // keeps the small time that passes between the two clock readings from changing the
        // result.
        QVERIFY(_is_valid_media_datetime(now.add_microseconds(2 * MICROSECONDS_PER_DAY - 60000000LL)));
        QVERIFY(!_is_valid_media_datetime(now.add_microseconds(2 * MICROSECONDS_PER_DAY + 60000000LL)));
        QVERIFY(!_is_valid_media_datetime(std::nullopt));
    }

    void exif_date_and_camera_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("jpeg") << "a.jpg";
        QTest::newRow("png") << "b.png";
        QTest::newRow("webp") << "c.webp";
    }

    void exif_date_and_camera()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        ExifFields exif;
        exif.make = "Acme";
        exif.model = "Acme Z1";
        exif.date_time = "2022:01:01 08:00:00";
        exif.date_time_original = "2023:05:01 14:30:00";
        QVERIFY(tidyfold::testing::write_image(path, 32, 24, exif));
        // Older file times do not beat a valid EXIF date.
        QVERIFY(platform::set_file_times_ns(path, ns_of_local(2001, 2, 3), ns_of_local(2001, 2, 3)));
        MediaMetadata media;
        QCOMPARE(media._get_file_date(path).iso_seconds(), QStringLiteral("2023-05-01T14:30:00"));
        // The make is put in front even when the model already begins with it.
        QCOMPARE(media._get_camera(path), QStringLiteral("Acme Acme Z1"));
        const auto dates = media._exif_media_datetimes(path);
        // The original date comes first and the plain date tag second; no digitized date was
        // written, so the list has two entries and not three.
        QCOMPARE(dates.size(), 2);
        QCOMPARE(dates.at(1).iso_seconds(), QStringLiteral("2022-01-01T08:00:00"));
        // Both questions were answered by one read of the file.
        QCOMPARE(media.exif_reads(), std::int64_t(1));
    }

    // Writers put the date and camera tags in IFD0 or in the Exif sub-directory;
    // where both hold one, the Exif sub-directory's value counts.
    void exif_tags_from_either_directory_data()
    {
        using Tags = QList<QPair<quint16, QByteArray>>;
        // Each pair is a tag number and its text: 36867 is the original date, 36868 the digitized
        // date, 306 the plain date, 271 the make and 272 the model.
        QTest::addColumn<Tags>("ifd0");
        QTest::addColumn<Tags>("exif");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("camera");
        QTest::newRow("original in IFD0")
            << Tags{{36867, "2020:01:15 09:00:00"}} << Tags{} << "2020-01-15T09:00:00" << UNKNOWN_CAMERA;
        QTest::newRow("digitized in IFD0, no original")
            << Tags{{36868, "2020:03:04 05:06:07"}, {306, "2021:01:01 00:00:00"}} << Tags{} << "2020-03-04T05:06:07"
            << UNKNOWN_CAMERA;
        QTest::newRow("both directories: Exif wins")
            << Tags{{36867, "2011:11:11 11:11:11"}} << Tags{{36867, "2020:01:15 09:00:00"}} << "2020-01-15T09:00:00"
            << UNKNOWN_CAMERA;
        QTest::newRow("camera in the Exif directory")
            << Tags{{271, "Old"}} << Tags{{271, "Acme"}, {272, "Z1"}} << "2020-01-15T09:00:00" << "Acme Z1";
    }

    void exif_tags_from_either_directory()
    {
        using Tags = QList<QPair<quint16, QByteArray>>;
        QFETCH(Tags, ifd0);
        QFETCH(Tags, exif);
        QFETCH(QString, date);
        QFETCH(QString, camera);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("IMG_1.JPG"));
        ExifFields fields;
        fields.ifd0_extra = ifd0;
        fields.exif_extra = exif;
        // A row that brings no date tag of its own gets the ordinary original date, which its
        // expected value names. The other rows must not get it, since it would compete with the
        // tag under test. The isEmpty check comes first because first() needs an element.
        if (ifd0.isEmpty() || ifd0.first().first == 271)
            fields.date_time_original = "2020:01:15 09:00:00";
        QVERIFY(tidyfold::testing::write_image(path, 16, 16, fields));
        // Later than every date in the tags, so a result taken from the file times would not
        // match.
        QVERIFY(platform::set_file_times_ns(path, ns_of_local(2024, 2, 3), ns_of_local(2024, 2, 3)));
        MediaMetadata media;
        QCOMPARE(media._get_file_date(path).iso_seconds(), date);
        QCOMPARE(media._get_camera(path), camera);
    }

    void exif_preference_and_fallbacks()
    {
        QTemporaryDir dir;
        MediaMetadata media;
        const QString future = dir.filePath(QStringLiteral("future.jpg"));
        ExifFields exif;
        exif.make = "Acme";
        exif.date_time_original = "2099:01:01 00:00:00";
        exif.date_time_digitized = "2019:06:07 10:11:12";
        QVERIFY(tidyfold::testing::write_image(future, 16, 16, exif));
        // The original date in 2099 lies beyond the two-day limit, so the next tag, the digitized
        // date, is used instead.
        QCOMPARE(media._get_file_date(future).iso_seconds(), QStringLiteral("2019-06-07T10:11:12"));
        QCOMPARE(media._get_camera(future), QStringLiteral("Acme"));

        // No EXIF: the earliest valid file time, here the old modification time.
        const QString plain = dir.filePath(QStringLiteral("plain.png"));
        QVERIFY(tidyfold::testing::write_image(plain, 16, 16));
        QVERIFY(platform::set_file_times_ns(plain, ns_of_local(2005, 6, 7), ns_of_local(2005, 6, 7)));
        QCOMPARE(media._get_file_date(plain).iso_seconds(), QStringLiteral("2005-06-07T12:00:00"));
        QCOMPARE(media._get_camera(plain), UNKNOWN_CAMERA);

        // A GIF is never read for EXIF, even under an image extension.
        const QString gif = dir.filePath(QStringLiteral("anim.gif"));
        QVERIFY(tidyfold::testing::write_image(gif, 16, 16, exif));
        QVERIFY(!media._get_exif_data(gif));
        QVERIFY(media._exif_media_datetimes(gif).isEmpty());

        // JPEG content under a non-image name gives no EXIF dates.
        const QString renamed = dir.filePath(QStringLiteral("photo.dat"));
        // The source file gave an EXIF date under its .jpg name, so an empty list for the copy can
        // only come from the new name.
        QVERIFY(QFile::copy(future, renamed));
        QVERIFY(media._exif_media_datetimes(renamed).isEmpty());

        // A file that does not exist is dated with the current time. Clock readings before and
        // after the call bound the result, since its exact value cannot be known.
        const MediaDateTime before = MediaDateTime::now_local();
        const MediaDateTime missing = media._get_file_date(dir.filePath(QStringLiteral("missing.jpg")));
        QVERIFY(missing >= before && missing <= MediaDateTime::now_local());
        QCOMPARE(media._get_camera(dir.filePath(QStringLiteral("missing.jpg"))), UNKNOWN_CAMERA);
    }

    void exif_cache_follows_file_changes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        ExifFields exif;
        exif.model = "First";
        QVERIFY(tidyfold::testing::write_image(path, 16, 16, exif));
        MediaMetadata media;
        QCOMPARE(media._get_camera(path), QStringLiteral("First"));
        QCOMPARE(media._get_camera(path), QStringLiteral("First"));
        // The second question was answered from the cache, so the count stays at one.
        QCOMPARE(media.exif_reads(), std::int64_t(1));
        exif.model = "Second";
        QVERIFY(tidyfold::testing::write_image(path, 20, 16, exif));
        // Together with the new image this gives the file a clearly different modification time,
        // so the cached entry cannot pass for current even if both writes fell close together.
        QVERIFY(platform::set_file_times_ns(path, ns_of_local(2010, 1, 1), ns_of_local(2010, 1, 1)));
        QCOMPARE(media._get_camera(path), QStringLiteral("Second"));
        QCOMPARE(media.exif_reads(), std::int64_t(2));
        // The file itself is unchanged, so the third read below is due to the emptied cache alone.
        media.caches()->clear_all();
        QCOMPARE(media._get_camera(path), QStringLiteral("Second"));
        QCOMPARE(media.exif_reads(), std::int64_t(3));
    }

    void video_creation_time()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        if (!tidyfold::testing::write_video(path, QStringLiteral("2023-05-01T10:00:00.000000Z")))
            QSKIP("ffmpeg is not installed");
        // The given ffprobe access is what lets this object read the creation time; the
        // default-constructed one further down has none.
        const MediaMetadata media(std::make_shared<MetadataCaches>(), real_ffprobe());
        const auto dates = media._ffprobe_media_datetimes(path);
        QVERIFY(!dates.isEmpty());
        // The tag says 10:00 UTC, which is 12:00 in local summer time.
        QCOMPARE(dates.first().iso_seconds(), QStringLiteral("2023-05-01T12:00:00"));
        QCOMPARE(media._get_file_date(path).iso_seconds(), QStringLiteral("2023-05-01T12:00:00"));
        // Without ffprobe the video is dated by its file times alone.
        const MediaMetadata blind;
        QVERIFY(blind._ffprobe_media_datetimes(path).isEmpty());
        // The clip was written just now, so its file times lie in the present. A year of 2023
        // would mean that the creation tag had been read after all.
        QVERIFY(blind._get_file_date(path).year() >= 2024);
    }
};

TIDYFOLD_TEST_CLASS(MediaDatesTest);
#include "test_media_dates.moc"
