/*
 * Checks that file times are captured, put back to the nanosecond and applied again later by
 * timers. The tests that touch files work in a temporary folder, set known times through
 * platform::set_file_times_ns, run the capture or restore, and read the outcome back with
 * platform::file_status. The conversions to FILETIME and QDateTime are checked on plain numbers
 * without a file. The re-applier works through timers, so its test has to keep the event loop
 * running while it waits.
 */
#include "catalog/file_timestamps.h"
#include "platform/file_status.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;

namespace {

// Odd nanosecond parts, so that a millisecond-precision write would show.
constexpr std::int64_t ORIGINAL_ATIME = 1600000000LL * 1000000000LL + 123456789LL;
// About 100,000,000 seconds before the access time, over three years, so a restore that swapped
// the two fields would fail the comparisons as well.
constexpr std::int64_t ORIGINAL_MTIME = 1500000000LL * 1000000000LL + 987654321LL;

}  // namespace

class FileTimestampsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void restore_is_exact_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("read-only file") << "readonly";
        QTest::newRow("folder") << "folder";
    }

    void restore_is_exact()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("target"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QVERIFY(tidyfold::testing::write_file(path, "data"));
        }
        QVERIFY(platform::set_file_times_ns(path, ORIGINAL_ATIME, ORIGINAL_MTIME));
        // The times are set first and the write bit goes afterwards, so capture and restores run
        // on a file that an ordinary user could not open for writing.
        if (kind == QLatin1String("readonly"))
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));

        const auto captured = _capture_file_timestamps(path);
        QVERIFY(captured);
        QCOMPARE(*captured->accessed_ns, ORIGINAL_ATIME);
        QCOMPARE(*captured->modified_ns, ORIGINAL_MTIME);
        // Only the presence of a creation time is checked: set_file_times_ns takes just access and
        // modification times, so the test has no known value to compare with.
        QVERIFY(captured->created_ns);

        // Something touches the file (a move, a re-encode, a preview read).
        QVERIFY(platform::set_file_times_ns(path, ORIGINAL_ATIME + 5000000000LL, ORIGINAL_MTIME + 7777777LL));
        _restore_file_timestamps(path, captured);
        auto after = platform::file_status(path);
        QVERIFY(after);
        QCOMPARE(after->mtime_ns, ORIGINAL_MTIME);
        QCOMPARE(after->atime_ns, ORIGINAL_ATIME);

        // The preview reader's access-only restore is exact as well.
        QVERIFY(platform::set_file_times_ns(path, ORIGINAL_ATIME + 1, ORIGINAL_MTIME + 1));
        // Both times were moved by one nanosecond, and both are compared below: despite its name,
        // this call must leave the modification time at the captured value too.
        _restore_access_time_only(path, captured);
        after = platform::file_status(path);
        QCOMPARE(after->mtime_ns, ORIGINAL_MTIME);
        QCOMPARE(after->atime_ns, ORIGINAL_ATIME);
        // Gives the owner full rights again before QTemporaryDir removes the folder. The execute
        // bit matters for the folder case, which cannot be entered without it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void missing_and_partial_records()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone.jpg"));
        QVERIFY(!_capture_file_timestamps(missing));
        QVERIFY(!_capture_file_timestamps(QString()));
        // The fields are creation, access and modification time, in that order.
        FileTimestamps record{1, 2, 3};
        _restore_file_timestamps(missing, record);  // nothing to do, nothing created
        QVERIFY(!QFile::exists(missing));

        const QString path = dir.filePath(QStringLiteral("kept.jpg"));
        QVERIFY(tidyfold::testing::write_file(path, "x"));
        QVERIFY(platform::set_file_times_ns(path, ORIGINAL_ATIME, ORIGINAL_MTIME));
        // Only a creation time, or nothing at all: access and modification stay.
        _restore_file_timestamps(path, FileTimestamps{std::int64_t(1000), std::nullopt, std::nullopt});
        _restore_file_timestamps(path, FileTimestamps{});
        _restore_file_timestamps(path, std::nullopt);
        // One look serves all three calls above: had any of them written a time, it would differ
        // here.
        const auto st = platform::file_status(path);
        QCOMPARE(st->mtime_ns, ORIGINAL_MTIME);
        QCOMPARE(st->atime_ns, ORIGINAL_ATIME);
    }

    void conversions_floor_toward_negative()
    {
        // A FILETIME counts 100 ns ticks from 1601, and the Unix epoch is tick 116444736000000000.
        // -1 ns lies inside the tick before it, so flooring gives -1 tick, where integer division
        // would give 0.
        const auto ft = _filetime_from_unix_ns(-1);
        QVERIFY(ft);
        const std::uint64_t ticks = (std::uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
        QCOMPARE(ticks, std::uint64_t(116444736000000000ULL - 1));
        QCOMPARE(_qdatetime_from_unix_ns(-1)->toMSecsSinceEpoch(), qint64(-1));
        // 1999999 ns is 1.999999 ms and gives 1, so the value is cut down and not rounded to 2.
        QCOMPARE(_qdatetime_from_unix_ns(1999999)->toMSecsSinceEpoch(), qint64(1));
        QVERIFY(!_filetime_from_unix_ns(std::nullopt));
        QVERIFY(!_qdatetime_from_unix_ns(std::nullopt));
    }

    void reapply_restores_once_per_path_and_newer_schedule_wins()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Photo.jpg"));
        QVERIFY(tidyfold::testing::write_file(path, "x"));
        const auto original = FileTimestamps{std::nullopt, ORIGINAL_ATIME, ORIGINAL_MTIME};
        const auto stale = FileTimestamps{std::nullopt, ORIGINAL_ATIME + 1, ORIGINAL_MTIME + 1};

        TimestampReapplier reapplier;
        reapplier.first_delay_ms = 30;
        reapplier.second_delay_ms = 60;
        // An empty list, a pair without a path and a record without times all leave nothing to
        // restore, so no schedule starts and the token stays 0.
        reapplier._schedule_sorted_timestamp_reapply({});
        reapplier._schedule_sorted_timestamp_reapply({{QString(), original}, {path, FileTimestamps{}}});
        QCOMPARE(reapplier._sort_timestamp_restore_token(), std::int64_t(0));

        // The first pair of one path wins, whatever its spelling.
        const QString other_spelling = dir.path() + QStringLiteral("/.//Photo.jpg");
        // Both spellings name one file, so only the stale pair counts here. Had its timers still
        // run, the file would end one nanosecond off.
        reapplier._schedule_sorted_timestamp_reapply({{path, stale}, {other_spelling, original}});
        QCOMPARE(reapplier._sort_timestamp_restore_token(), std::int64_t(1));
        // A newer schedule supersedes the older one before its timers fire.
        reapplier._schedule_sorted_timestamp_reapply({{other_spelling, original}, {path, stale}});
        QCOMPARE(reapplier._sort_timestamp_restore_token(), std::int64_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(platform::file_status(path)->mtime_ns, ORIGINAL_MTIME, 3000);
        // Waits well past both delays of 30 and 60 ms with the event loop running, so a late
        // restore by the superseded schedule would show in the checks that follow.
        QTest::qWait(150);
        QCOMPARE(platform::file_status(path)->mtime_ns, ORIGINAL_MTIME);
        QCOMPARE(platform::file_status(path)->atime_ns, ORIGINAL_ATIME);
    }
};

TIDYFOLD_TEST_CLASS(FileTimestampsTest);
#include "test_file_timestamps.moc"
