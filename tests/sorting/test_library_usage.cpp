#include "sorting/library_usage.h"
#include "support/bind_mount.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tidyfold;
using tidyfold::testing::write_file;

class LibraryUsageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kinds_by_extension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("jpg") << "a.jpg" << int(MediaKind::Image);
        QTest::newRow("JPG") << "A.JPG" << int(MediaKind::Image);
        QTest::newRow("two dots") << "a.tar.webp" << int(MediaKind::Image);
        QTest::newRow("tif") << "a.tif" << int(MediaKind::Other);
        QTest::newRow("mkv") << "clip.MKV" << int(MediaKind::Video);
        QTest::newRow("no extension") << "jpg" << int(MediaKind::Other);
        QTest::newRow("leading dot") << ".jpg" << int(MediaKind::Other);
        QTest::newRow("leading dots then ext") << "..x.png" << int(MediaKind::Image);
    }

    void kinds_by_extension()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QCOMPARE(int(_library_usage_kind(name)), kind);
    }

    void known_tree_totals()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/Library";
        QVERIFY(write_file(root + "/a.jpg", QByteArray(100, 'x')));
        QVERIFY(write_file(root + "/2024/March/b.PNG", QByteArray(250, 'x')));
        QVERIFY(write_file(root + "/2024/March/clip.mp4", QByteArray(1000, 'x')));
        QVERIFY(write_file(root + "/notes.txt", QByteArray(7, 'x')));
        QVERIFY(write_file(root + "/scan.tif", QByteArray(30, 'x')));
        QVERIFY(write_file(root + "/.hidden/c.jpeg", QByteArray(5, 'x')));
        QVERIFY(write_file(root + "/empty.gif", QByteArray()));
        // Skipped: recycle bins at any depth, links to folders, dangling links.
        QVERIFY(write_file(root + "/ $Recycle.Bin /d.jpg", QByteArray(999, 'x')));
        QVERIFY(write_file(root + "/x/RECYCLER/e.mp4", QByteArray(999, 'x')));
        QVERIFY(write_file(root + "/.Trash-1000/files/g.jpg", QByteArray(999, 'x')));
        QVERIFY(write_file(dir.path() + "/Outside/f.jpg", QByteArray(999, 'x')));
        QVERIFY(QFile::link(dir.path() + "/Outside", root + "/linked_folder"));
        QVERIFY(QFile::link(dir.path() + "/missing.jpg", root + "/dangling.jpg"));
        // A link to a file counts with its target's size.
        QVERIFY(QFile::link(dir.path() + "/Outside/f.jpg", root + "/link.jpg"));

        const LibraryUsageSummary summary = _library_folder_size_summary(root);
        QCOMPARE(summary, (LibraryUsageSummary{100 + 250 + 5 + 0 + 999, 1000, 37, 5, 1, 2}));
        QCOMPARE(QString::fromStdString(summary.to_json().dump()),
                 QStringLiteral(R"({"images":1354,"videos":1000,"other":37,"image_count":5,"video_count":1,"other_count":2})"));

        QCOMPARE(_library_folder_size_summary(root + "/x/RECYCLER"), LibraryUsageSummary{});
        QCOMPARE(_library_folder_size_summary(dir.path() + "/nothing"), LibraryUsageSummary{});
        QCOMPARE(_library_folder_size_summary(root + "/a.jpg"), LibraryUsageSummary{});
    }

    // A folder reached again under another name (a bind mount inside the
    // library) is counted once, wherever the second name lies.
    void folder_reached_twice_counts_once_data()
    {
        QTest::addColumn<QString>("source");  // below the library, "" for the library itself
        QTest::addColumn<QString>("mount_at");
        QTest::newRow("year folder before itself") << "2020" << "0in";
        QTest::newRow("year folder after itself") << "2020" << "zz";
        QTest::newRow("month folder higher up") << "2020/May" << "inbox";
        QTest::newRow("library below itself") << "" << "a/loop";
    }
    void folder_reached_twice_counts_once()
    {
        QFETCH(QString, source);
        QFETCH(QString, mount_at);
        QTemporaryDir dir;
        const QString root = dir.path() + "/Library";
        QVERIFY(write_file(root + "/2020/May/p0.jpg", QByteArray(100, 'x')));
        QVERIFY(write_file(root + "/2020/May/clip.mp4", QByteArray(1000, 'x')));
        QVERIFY(write_file(root + "/notes.txt", QByteArray(7, 'x')));
        QVERIFY(QDir().mkpath(root + "/" + mount_at));
        const tidyfold::testing::BindMount mount(source.isEmpty() ? root : root + "/" + source, root + "/" + mount_at);
        if (!mount.mounted())
            QSKIP(qPrintable(mount.why_not()));
        QCOMPARE(_library_folder_size_summary(root), (LibraryUsageSummary{100, 1000, 7, 1, 1, 1}));
    }

    // Only regular files hold the library's bytes: a fifo or a socket named
    // like a photo or video, or a link to one, counts nowhere.
    void special_files_are_not_counted()
    {
        QTemporaryDir dir;
        QVERIFY(write_file(dir.path() + "/a.jpg", QByteArray(10, 'x')));
        QVERIFY(::mkfifo(QFile::encodeName(dir.path() + "/x.jpg").constData(), 0600) == 0);
        QVERIFY(QFile::link(dir.path() + "/x.jpg", dir.path() + "/link to fifo.png"));
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        const auto close_socket = qScopeGuard([sock] { ::close(sock); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socket_path = QFile::encodeName(dir.path() + "/clip.mp4");
        QVERIFY(socket_path.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, socket_path.constData(), size_t(socket_path.size()));
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        QCOMPARE(_library_folder_size_summary(dir.path()), (LibraryUsageSummary{10, 0, 0, 1, 0, 0}));
    }

    void cancelled_walk_returns_partial_totals()
    {
        QTemporaryDir dir;
        QVERIFY(write_file(dir.path() + "/a.jpg", QByteArray(10, 'x')));
        const CancelEvent cancel = make_cancel_event();
        QCOMPARE(_library_folder_size_summary(dir.path(), cancel).image_count, 1);
        cancel->set();
        QCOMPARE(_library_folder_size_summary(dir.path(), cancel), LibraryUsageSummary{});
    }

    void summaries_read_back_leniently()
    {
        const auto record = nlohmann::ordered_json::parse(R"({"images":"12","videos":3.7,"other":null,"image_count":[1]})");
        QCOMPARE(LibraryUsageSummary::from_json(record), (LibraryUsageSummary{12, 3, 0, 0, 0, 0}));
        const LibraryUsageSummary s{1, 2, 3, 4, 5, 6};
        QCOMPARE(LibraryUsageSummary::from_variant_map(s.to_variant_map()), s);
        QCOMPARE(LibraryUsageSummary::from_json(s.to_json()), s);
    }
};

TIDYFOLD_TEST_CLASS(LibraryUsageTest);
#include "test_library_usage.moc"
