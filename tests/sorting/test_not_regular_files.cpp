// Every scan and run over the library meets, in a catalogued photo's place, a
// fifo, a folder or a socket put there after the catalog was made: each one
// finishes promptly (none waits in open() or read()), passes the path over
// with a line in the log (the duplicate scan names it among the files it
// could not read) and lists it among no results.
#include "catalog/scan_catalog.h"
#include "cleanup/quality_scan.h"
#include "dupsim/content_digest.h"
#include "dupsim/duplicate_scan.h"
#include "dupsim/similar_scan.h"
#include "people/fake_face_engines.h"
#include "people/people_scan.h"
#include "platform/regular_file.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_preferences.h"
#include "sorting/sort_run.h"
#include "sorting/sort_services_default.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tidyfold;
using namespace std::chrono_literals;

namespace {

// Puts something other than a regular file at `path`, where a file was.
bool replace_with(const QString &kind, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (!QFile::remove(path))
        return false;
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(native.constData(), 0644) == 0;
    if (kind == QLatin1String("folder"))
        return QDir().mkdir(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || std::size_t(native.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Runs `work` on a thread of its own and waits up to 20 s for it. A reader
// still held after that is let go (a writer opens each fifo and leaves, so
// blocked reads see its end) before the thread is joined.
bool finishes_promptly(const std::function<void()> &work, const QStringList &fifos)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&] {
        work();
        done.set_value();
    });
    const bool prompt = finished.wait_for(20s) == std::future_status::ready;
    for (int round = 0; !prompt && round < 400 && finished.wait_for(50ms) != std::future_status::ready; ++round) {
        for (const QString &fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    thread.join();
    return prompt;
}

}  // namespace

class NotRegularFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scans_pass_over_what_is_not_a_regular_file_data()
    {
        QTest::addColumn<QString>("scan");
        QTest::addColumn<QString>("kind");
        for (const char *scan : {"similar", "quality", "duplicates", "people", "sort", "compress only"})
            for (const char *kind : {"fifo", "folder", "socket"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(scan), QLatin1String(kind))))
                    << QString::fromLatin1(scan) << QString::fromLatin1(kind);
        QTest::newRow("capture date, fifo") << "capture date" << "fifo";
    }
    void scans_pass_over_what_is_not_a_regular_file()
    {
        QFETCH(QString, scan);
        QFETCH(QString, kind);
        const testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("Library"));
        QVERIFY(QDir().mkpath(root));
        // Photos with capture dates; the one replaced shares its size with
        // another, so the duplicate scans read it. The people scan's fake
        // engines take text for photos.
        const testing::ExifFields exif{"Cam", "One", "2021:05:06 07:08:09", "2021:05:06 07:08:09", {}};
        const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        for (const QString &name : names) {
            const QString path = root + QLatin1Char('/') + name;
            if (scan == QLatin1String("people"))
                QVERIFY(testing::write_file(path, "IMG 10 10 1"));
            else
                QVERIFY(testing::write_image(path, 96, 64, exif, name == QLatin1String("c.jpg") ? 40 : 128));
        }
        QVERIFY(QFile::remove(root + "/b.jpg") && QFile::copy(root + "/a.jpg", root + "/b.jpg"));
        const QString victim = root + QStringLiteral("/b.jpg");

        // The file is replaced once the catalog is made, before the scan reads it.
        auto lines = std::make_shared<QStringList>();
        auto lock = std::make_shared<std::mutex>();
        auto replaced = std::make_shared<bool>(false);
        const auto catalog = std::make_shared<ScanCatalog>([=](const QString &text, const QString &) {
            const std::lock_guard guard(*lock);
            lines->append(text);
            if (text.startsWith(QLatin1String("Catalog ready")) && !*replaced)
                *replaced = replace_with(kind, victim);
        });
        QStringList listed;
        const auto run = [&] {
            if (scan == QLatin1String("similar")) {
                SimilarScanResult result = run_similar_scan(*catalog, root, {}, {}, 2);
                for (const QStringList &group : result.groups)
                    listed << group;
            } else if (scan == QLatin1String("quality")) {
                for (const QualityHit &hit : _find_quality_issues(*catalog, root, true, {}, {}, 2))
                    listed << hit.path;
            } else if (scan == QLatin1String("duplicates")) {
                DuplicateScanServices services;
                services.catalog = catalog;
                services.digests = std::make_shared<ContentDigestCache>(catalog->caches());
                // Its own line names the files it could not read and left out.
                const DuplicateScanResult result = _run_duplicate_scan(services, root, {});
                for (const QStringList &group : result.groups)
                    listed << group;
                if (result.unreadable == QStringList{victim})
                    lines->append(platform::passed_over_line(victim));
            } else if (scan == QLatin1String("people")) {
                PeopleScanSnapshot snapshot;
                snapshot.include_individual = snapshot.include_group = snapshot.include_exact_group = true;
                snapshot.reference_features.push_back(testing::fake_feature(1));
                snapshot.reference_names << QStringLiteral("Ann");
                snapshot.root = root;
                snapshot.threads = 2;
                snapshot.threshold = 0.5;
                snapshot.detector_model = snapshot.recognizer_model = root + QStringLiteral("/c.jpg");
                snapshot.factory = [](const QString &, const QString &) {
                    auto engines = std::make_unique<testing::FakeFaceEngines>();
                    engines->scores = {{{1, 1}, 0.9}};
                    return std::unique_ptr<PeopleFaceEngines>(std::move(engines));
                };
                const PeopleScanResult result = _run_people_scan(snapshot, {}, {}, *catalog, nullptr);
                for (const PeopleHit &hit : result.individual + result.group)
                    listed << hit.path;
            } else if (scan == QLatin1String("capture date")) {
                if (replace_with(kind, victim))
                    *replaced = true;
                catalog->media()._get_file_date(victim);
            } else {
                const QString operation = scan == QLatin1String("sort") ? "sort" : "compress_only";
                SortServiceSources sources;
                sources.catalog = catalog;
                SortServices services = make_sort_services(sources);
                services.log = [=](const QString &text, const QString &) {
                    const std::lock_guard guard(*lock);
                    lines->append(text);
                };
                SortRunParams params;
                params.folder = root;
                params.operation_spec = _normalized_sort_operation_spec(
                    _sort_operation_spec_from_preferences(_load_sort_preferences(Json::object()), operation, root));
                if (operation == QLatin1String("sort"))
                    run_sort_worker(services, params, {});
                else
                    run_compress_only_worker(services, params, {});
            }
        };
        QVERIFY2(finishes_promptly(run, {victim}), "the scan was still waiting after 20 s");
        QVERIFY(*replaced);
        QVERIFY2(!listed.contains(victim), qPrintable(listed.join(", ")));
        if (scan != QLatin1String("capture date"))
            QVERIFY2(lines->contains(platform::passed_over_line(victim)), qPrintable(lines->join("\n")));
        // Left where it was, as it was.
        QVERIFY(!platform::open_regular_file(victim).ok() && platform::holds_other_than_regular_file(victim));
    }
};

TIDYFOLD_TEST_CLASS(NotRegularFilesTest);
#include "test_not_regular_files.moc"
