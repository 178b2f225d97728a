// A whole Sort run with the program's own services on a small real library:
// capture dates from EXIF, from a video's creation time and from the file time.
#include "catalog/scan_catalog.h"
#include "cleanup/junk_rules.h"
#include "compress/ffprobe_access.h"
#include "ops/ui_signals.h"
#include "sorting/sort_run.h"
#include "sorting/sort_services_default.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

using namespace tidyfold;

namespace {

// Sorted because QDirIterator promises no order. Only files are listed, so folders left empty by a
// run do not show up.
QStringList files_below(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Sets the access and the modification time to the same whole second; fractions of a second in the
// given time are dropped.
void set_mtime(const QString &path, const QDateTime &when)
{
    const struct timeval times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
}

}  // namespace

// Each test makes its library inside a QTemporaryDir and has a TempHome, under whose data/Trash
// the recycled files are looked for. The runs move and recycle real files, so what they did is
// read back from the disk as well as from the result record.
class SortLibraryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placement_by_capture_date()
    {
        tidyfold::testing::TempHome home;
        QTemporaryDir dir;
        const QString root = dir.path() + "/library";
        using tidyfold::testing::ExifFields;
        // The EXIF date 2018:06:15 must lead to 2018/June.
        QVERIFY(tidyfold::testing::write_image(root + "/inbox/exif.jpg", 32, 24,
                                               ExifFields{"Cam", "One", "", "2018:06:15 10:20:30", ""}));
        // Written with the same size and the same EXIF fields as exif.jpg, so the two are
        // duplicates. The name with "(1)" marks this one as the copy, and it is the one expected
        // in the trash.
        QVERIFY(tidyfold::testing::write_image(root + "/inbox/exif (1).jpg", 32, 24,
                                               ExifFields{"Cam", "One", "", "2018:06:15 10:20:30", ""}));
        QVERIFY(tidyfold::testing::write_image(root + "/plain.png", 16, 16));
        // No EXIF fields are passed for this image, so its file time decides: 10 February 2016
        // gives 2016/February.
        set_mtime(root + "/plain.png", QDateTime(QDate(2016, 2, 10), QTime(12, 0)));
        QDir().mkpath(root + "/clips");
        // The result is kept and not verified, because a machine without ffmpeg can still check
        // all the other files.
        const bool have_video = tidyfold::testing::write_video(root + "/clips/clip.mp4", "2020-11-03T08:00:00Z");
        // A name that is not valid UTF-8: left alone, and named in the result.
        const int odd = ::open(QFile::encodeName(root + "/inbox/odd").append("\xFF.jpg").constData(),
                               O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(odd >= 0);
        ::close(odd);
        QFile note(root + "/notes.txt");
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.close();
        // Has to be read before the run, which moves the file away from this path.
        const qint64 exif_mtime = QFileInfo(root + "/inbox/exif.jpg").lastModified().toMSecsSinceEpoch();

        SortServiceSources sources;
        // The catalog gets ffprobe access here because a video is among the files; the other tests
        // are content with a plain ScanCatalog.
        sources.catalog = std::make_shared<ScanCatalog>(ScanCatalog::LogFn{}, std::make_shared<MetadataCaches>(),
                                                        program_ffprobe_access());
        sources.junk_rules = _junk_scan_rules_from_settings(Json::object());
        SortRunParams params;
        params.folder = root;
        params.operation_spec = Json{{"operation", "sort"}, {"skip_already_sorted", true}};
        const Json result = run_sort_worker(make_sort_services(sources), params, nullptr);

        // notes.txt is not media and stays at the top of the library. "exif (1).jpg" is missing
        // from the list because it is recycled.
        QStringList expected{"2016/February/plain.png", "2018/June/exif.jpg", "notes.txt"};
        if (have_video)
            expected << "2020/November/clip.mp4";
        expected.sort();
        // The name is built again from raw bytes, since access() and unlink() need exactly what is
        // on the disk.
        const QByteArray odd_name = QFile::encodeName(root + "/inbox/odd").append("\xFF.jpg");
        QCOMPARE(::access(odd_name.constData(), F_OK), 0);  // where it was
        // The result names the file with the text \xFF in place of the byte, because a JSON text
        // has to be valid UTF-8.
        QVERIFY(result["undecodable_names"] == Json::array({(root + "/inbox/odd\\xFF.jpg").toStdString()}));
        ::unlink(odd_name.constData());
        // Compared only after the odd file was unlinked, as it would otherwise be one entry too
        // many.
        QCOMPARE(files_below(root), expected);
        QCOMPARE(result["duplicate_recycled"].get<int>(), 1);  // the copy-named twin went to the trash
        QCOMPARE(result["errors"].get<int>(), 0);
        // The trash keeps a file's record in info under the file's own name with .trashinfo added.
        QVERIFY(QFileInfo(home.path() + "/data/Trash/info/exif (1).jpg.trashinfo").exists());
        // The moved file keeps its modification time.
        QCOMPARE(QFileInfo(root + "/2018/June/exif.jpg").lastModified().toMSecsSinceEpoch(), exif_mtime);
        // The skip comes last, so every check that does not need the video has already run by
        // then.
        if (!have_video)
            QSKIP("ffmpeg is not installed; the video placement was not checked");
    }

    // A Sort that deletes junk with the user's own patterns stored sends only
    // what the patterns name: never the photos of a folder whose name happens
    // to fit a wildcard, never everything for a pattern that fits every file.
    void junk_from_typed_patterns_keeps_the_photos_data()
    {
        // files are paths below the library, while trashed holds bare names, because the trash
        // keeps its files side by side without their old folders.
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("trashed");
        const QStringList temple{"Temple trip 2019/IMG_1.jpg", "Temple trip 2019/IMG_2.jpg",
                                 "Temple trip 2019/IMG_3.jpg"};
        // "temp*" fits "Temple trip 2019" when case is ignored, and it fits tempdata.bin. Only the
        // file may go; the three photos in the folder stay.
        QTest::newRow("the dialog's example temp*")
            << "temp*" << temple + QStringList{"tempdata.bin"} << QStringList{"tempdata.bin"};
        // left.tmp does not need the typed pattern to be junk: leftover.tmp in the progress test
        // below is recycled with empty settings. So "*" and "*.*" add nothing here.
        QTest::newRow("a catch-all pattern stored by hand")
            << "*, *.*" << temple + QStringList{"left.tmp"} << QStringList{"left.tmp"};
        // Both patterns fit the photos, and "IMG*" also fits IMG_notes.txt. Only the text file is
        // taken.
        QTest::newRow("photo wildcards") << "*.jpg, IMG*" << temple + QStringList{"IMG_notes.txt"}
                                         << QStringList{"IMG_notes.txt"};
        // The extension is tried without a dot and with a dot in capitals; neither form may reach
        // a photo.
        QTest::newRow("a typed photo extension") << "jpg, .JPG" << temple << QStringList{};
        // Typing the folder's name sends the note inside it, but the photos beside that note are
        // kept.
        QTest::newRow("a typed folder name") << "Temple trip 2019"
                                             << temple + QStringList{"Temple trip 2019/notes.txt"}
                                             << QStringList{"notes.txt"};
        // The names are found at any depth, here at the top, in the photo folder and in x. They
        // are listed in plain character order: the dot, then capitals, then small letters.
        QTest::newRow("dot names") << "Thumbs.db, .DS_Store, desktop.ini"
                                   << temple + QStringList{"Temple trip 2019/.DS_Store", "Thumbs.db", "x/desktop.ini"}
                                   << QStringList{".DS_Store", "Thumbs.db", "desktop.ini"};
    }
    void junk_from_typed_patterns_keeps_the_photos()
    {
        QFETCH(QString, custom);
        QFETCH(QStringList, files);
        QFETCH(QStringList, trashed);
        tidyfold::testing::TempHome home;
        QTemporaryDir dir;
        const QString root = dir.path() + "/library";
        // Each file holds its own path as content, so no two are equal. Equal files could be
        // recycled as duplicates and would then turn up in the trash list.
        for (const QString &name : files)
            QVERIFY(tidyfold::testing::write_file(root + "/" + name, name.toUtf8()));
        Json settings = Json::object();
        // Only the custom patterns are stored; the other junk options are left to their defaults.
        settings["junk_scan_options"] = Json{{"custom", custom.toStdString()}};
        SortServiceSources sources;
        sources.catalog = std::make_shared<ScanCatalog>();
        sources.junk_rules = _junk_scan_rules_from_settings(settings);
        SortRunParams params;
        params.folder = root;
        params.operation_spec = Json{{"operation", "sort"}, {"delete_junk_files", true}};
        const Json result = run_sort_worker(make_sort_services(sources), params, nullptr);
        // Hidden files must be listed too, or .DS_Store would be missed.
        QStringList in_trash = QDir(home.path() + "/data/Trash/files").entryList(QDir::Files | QDir::Hidden);
        in_trash.sort();
        QCOMPARE(in_trash, trashed);
        QCOMPARE(result["junk_recycled"].get<int>(), trashed.size());
        // The sort may have moved the photos into other folders, so they are counted by the end of
        // their path. The single digit in the pattern keeps IMG_notes.txt out of the count.
        QCOMPARE(files_below(root).filter(QRegularExpression(QStringLiteral("/IMG_\\d\\.jpg$"))).size(), 3);
    }

    // Junk recycling before a run walks the whole library: its progress shows
    // as "Junk scan N%" rather than one unchanging preparing status.
    void junk_recycling_shows_scan_progress_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    void junk_recycling_shows_scan_progress()
    {
        QFETCH(QString, operation);
        tidyfold::testing::TempHome home;
        QTemporaryDir dir;
        const QString root = dir.path() + "/library";
        QDir().mkpath(root);
        // Enough files for the walk to report several steps, since at least three different
        // reports are asked for below.
        for (int i = 0; i < 60; ++i) {
            QFile f(root + QStringLiteral("/note%1.txt").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile junk(root + "/leftover.tmp");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("x");
        junk.close();

        auto signals = std::make_shared<UISignals>();
        QStringList statuses;
        // Connected before the run starts so that the earliest statuses are caught. The lambda
        // holds a reference to statuses, which therefore has to stay alive during the run.
        QObject::connect(signals.get(), &UISignals::status,
                         [&statuses](const QString &text, int) { statuses << text; });
        SortServiceSources sources;
        sources.catalog = std::make_shared<ScanCatalog>();
        sources.signals = signals;
        sources.junk_rules = _junk_scan_rules_from_settings(Json::object());
        SortRunParams params;
        params.folder = root;
        // Image compression is on only in the compress_only row; the sort row leaves it off.
        params.operation_spec = Json{{"operation", operation.toStdString()}, {"delete_junk_files", true},
                                     {"image_compression", operation == "compress_only"}};
        const SortServices services = make_sort_services(sources);
        const Json result = operation == "sort" ? run_sort_worker(services, params, nullptr)
                                                : run_compress_only_worker(services, params, nullptr);
        QCOMPARE(result["junk_recycled"].get<int>(), 1);
        // The pattern is anchored at both ends, so other statuses that merely mention a junk scan
        // are not counted.
        const QStringList scan = statuses.filter(QRegularExpression(QStringLiteral("^Junk scan \\d+%$")));
        QVERIFY2(scan.size() >= 3, qPrintable(statuses.join(QLatin1Char('|'))));
        // The scan's own reports end at 95 and not at 100.
        QCOMPARE(scan.last(), QStringLiteral("Junk scan 95%"));
        // indexOf finds the first occurrence, so this checks that scanning was reported before any
        // recycling.
        QVERIFY(statuses.indexOf(scan.first()) < statuses.indexOf(QStringLiteral("Recycling junk file 1 of 1")));
    }

    // A photo with another name elsewhere is kept as it is by both runs: a
    // new file would leave the old bytes under the other name, and no space
    // would be saved. The log says why.
    void hard_linked_photo_is_kept_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    void hard_linked_photo_is_kept()
    {
        QFETCH(QString, operation);
        tidyfold::testing::TempHome home;
        QTemporaryDir dir;
        const QString root = dir.path() + "/library";
        const QString photo = root + "/a.jpg";
        const QString other = dir.path() + "/other name.jpg";
        QVERIFY(tidyfold::testing::write_image(photo, 320, 240, {}, 128, 100));
        // Both names now stand for one inode. The second lies beside the library and not in it, so
        // the run does not meet it while scanning.
        QVERIFY(::link(QFile::encodeName(photo).constData(), QFile::encodeName(other).constData()) == 0);
        QFile file(photo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read before the run, to be compared at the end through the other name.
        const QByteArray bytes = file.readAll();
        file.close();

        auto signals = std::make_shared<UISignals>();
        QStringList lines;
        QObject::connect(signals.get(), &UISignals::log,
                         [&lines](const QString &text, const QString &) { lines << text; });
        SortServiceSources sources;
        sources.catalog = std::make_shared<ScanCatalog>();
        sources.signals = signals;
        sources.junk_rules = _junk_scan_rules_from_settings(Json::object());
        SortRunParams params;
        params.folder = root;
        params.operation_spec = Json{{"operation", operation.toStdString()}, {"image_compression", true}};
        const SortServices services = make_sort_services(sources);
        const Json result = operation == "sort" ? run_sort_worker(services, params, nullptr)
                                                : run_compress_only_worker(services, params, nullptr);
        QCOMPARE(result["compressed"].get<int>(), 0);
        // The photo counts as kept original, so the run did consider it and then decided against
        // compressing.
        QCOMPARE(result["compression_kept_original"].get<int>(), 1);
        QCOMPARE(result["compression_space_saved"].get<qint64>(), qint64(0));
        QVERIFY2(lines.contains(QStringLiteral("Image compression skipped for a.jpg: it has other names (hard links), "
                                               "which would go on holding the old copy.")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // A sort moves the photo into a dated folder and compress only leaves it in place, so its
        // path is looked up and not assumed.
        const QStringList placed = files_below(root);
        QCOMPARE(placed.size(), 1);
        struct stat kept {}, linked {};
        QVERIFY(::stat(QFile::encodeName(root + "/" + placed.first()).constData(), &kept) == 0);
        QVERIFY(::stat(QFile::encodeName(other).constData(), &linked) == 0);
        // Equal inode numbers in the same temporary folder mean that the link survived; a
        // rewritten or copied file would have a new one.
        QCOMPARE(kept.st_ino, linked.st_ino);
        // Reading through the outside name shows that the shared bytes were not changed in place
        // either.
        QFile after(other);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
    }
};

TIDYFOLD_TEST_CLASS(SortLibraryTest);
#include "test_sort_library.moc"
