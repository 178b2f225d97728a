/*
 * Tests how thumbnails are cached, scaled, read from disk and loaded in the background. The cache
 * is first driven alone with solid images and made-up keys. The read function then runs on good
 * and faulty files in temporary folders, and the cache count shows which reads added an entry. The
 * loader cases come last: a generation number from reset() goes into each request, and a spy
 * collects the results that come back as signals.
 */
#include "browser_fixtures.h"
#include "platform/file_status.h"
#include "support/budget_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/media_preview.h"
#include "ui/browser/thumbnail_cache.h"
#include "ui/browser/thumbnail_loader.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace tidyfold;
using tidyfold::testing::write_file;
using tidyfold::testing::write_test_image;

namespace {
QImage solid(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}
// Keys made here differ only in the path, so the path alone tells the entries apart.
ThumbnailKey key(const QString &path) { return ThumbnailKey{path, 118, 92, 1, 2}; }
}  // namespace

class ThumbnailCacheTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void evicts_least_recently_used_by_count()
    {
        // The byte limit is far out of reach for 4 x 4 images, so only the count limit of 3 can
        // evict.
        ThumbnailCache cache(3, 1 << 30);
        for (const char *p : {"a", "b", "c"})
            cache.put(key(QLatin1String(p)), solid(4, 4));
        // From oldest to newest the order is now b, c, a, so adding d has to push out b. Without
        // the refresh by find() it would be a.
        QVERIFY(cache.find(key(QStringLiteral("a"))));  // a becomes the most recent
        cache.put(key(QStringLiteral("d")), solid(4, 4));
        QCOMPARE(cache.count(), 3);
        QVERIFY(cache.contains(key(QStringLiteral("a"))));
        QVERIFY(!cache.contains(key(QStringLiteral("b"))));
        QVERIFY(!cache.find(key(QStringLiteral("b"))));
    }

    void stays_within_byte_budget()
    {
        // The budget holds two big images and one byte more. With the small one in first, the
        // second big image goes over it, and the oldest entry has to go. The count limit of 6000
        // plays no part.
        const qint64 big = ThumbnailCache::image_cost(solid(500, 400));
        ThumbnailCache cache(6000, big * 2 + 1);
        cache.put(key(QStringLiteral("small")), solid(118, 88));
        cache.put(key(QStringLiteral("big1")), solid(500, 400));
        cache.put(key(QStringLiteral("big2")), solid(500, 400));
        QVERIFY(cache.bytes() <= cache.max_bytes());
        QVERIFY(!cache.contains(key(QStringLiteral("small"))));
        QVERIFY(cache.contains(key(QStringLiteral("big2"))));
        // An image that cannot fit even in an empty cache is turned away without evicting the
        // others: 1,000,000 pixels against room for about 400,000.
        cache.put(key(QStringLiteral("huge")), solid(1000, 1000));  // larger than the budget
        QVERIFY(!cache.contains(key(QStringLiteral("huge"))));
        QVERIFY(cache.contains(key(QStringLiteral("big2"))));
        // If the old copy still counted, the total would be three big images and over the budget.
        // The exact sum also shows that big1 outlived the refused image.
        cache.put(key(QStringLiteral("big2")), solid(500, 400));  // replacing does not count twice
        QCOMPARE(cache.bytes(), 2 * big);
    }
};

class MediaPreviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scaled_size_data()
    {
        // The smaller of 118 / width and 92 / height is the scale, and sides are cut to whole
        // pixels but not below 1. Landscape: 3000 * 0.0295 = 88.5 gives 88. Thin: 10 * 0.092 =
        // 0.92 gives 1. For 50 x 40 the scale is 2.3, and 50 * 2.3 lands just under 115 in double
        // arithmetic, so the width is 114.
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("landscape") << QSize(4000, 3000) << QSize(118, 88);
        QTest::newRow("portrait") << QSize(3000, 4000) << QSize(69, 92);
        QTest::newRow("small is enlarged") << QSize(64, 64) << QSize(92, 92);
        QTest::newRow("thin") << QSize(10, 1000) << QSize(1, 92);
        QTest::newRow("truncated, not rounded") << QSize(50, 40) << QSize(114, 92);
        QTest::newRow("no size") << QSize() << QSize();
    }

    void scaled_size()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, expected);
        QCOMPARE(_preview_scaled_size(source, 118, 92), expected);
    }

    void kinds_and_names_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // The kind comes from the extension, whatever its case. A name that is only a dot and
        // letters has no extension, hence "Media" for .jpg. A path ending in a slash has no file
        // name, so the whole path is shown.
        QTest::newRow("video in capitals") << "/lib/clip.MOV" << "Video" << "clip.MOV";
        QTest::newRow("tif is not tiff") << "/lib/scan.tif" << "Media" << "scan.tif";
        QTest::newRow("jpeg") << "/lib/a.b/photo.JPG" << "Image" << "photo.JPG";
        QTest::newRow("dot name") << "/lib/.jpg" << "Media" << ".jpg";
        QTest::newRow("folder path") << "/lib/album/" << "Media" << "/lib/album/";
        QTest::newRow("none") << "" << "Media" << "";
    }

    void kinds_and_names()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QCOMPARE(_browser_media_kind_label(path), kind);
        QCOMPARE(_browser_item_text(path), text);
    }

    void reads_every_image_format_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"a.jpg", "a.jpeg", "a.png", "a.bmp", "a.webp", "a.tiff"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void reads_every_image_format()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY2(write_test_image(path, 400, 300), "image format plugin missing (qt6-image-formats-plugins)");
        const QImage image = _read_image_preview(path, 118, 92, nullptr);
        QCOMPARE(image.size(), QSize(118, 88));
    }

    // A thumbnail read leaves the file's access and modification times exactly
    // as they were, and a second request comes from the cache.
    void cached_read_keeps_file_times()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_test_image(path, 640, 480));
        // Both times have odd nanoseconds, so a restore that rounds to micro- or milliseconds
        // would show. The access time is old enough that an ordinary read would update it even on
        // a relatime mount.
        const qint64 atime = 1500000000LL * 1000000000LL + 123456789;
        const qint64 mtime = 1400000000LL * 1000000000LL + 987654321;
        QVERIFY(platform::set_file_times_ns(path, atime, mtime));

        ThumbnailCache cache(10, 1 << 26);
        QCOMPARE(_read_image_preview(path, 118, 92, &cache).size(), QSize(118, 88));
        // The target size is part of the key, so the same file gets a second entry. The scale is
        // 280 / 480, and 640 * 0.5833 = 373.3 is cut to 373.
        QCOMPARE(_read_image_preview(path, 560, 280, &cache).size(), QSize(373, 280));
        QCOMPARE(cache.count(), 2);
        QVERIFY(!_read_image_preview(path, 118, 92, &cache).isNull());
        QCOMPARE(cache.count(), 2);
        const auto status = platform::file_status(path);
        QVERIFY(status);
        QCOMPARE(status->atime_ns, atime);
        QCOMPARE(status->mtime_ns, mtime);

        // Changed on disk: read again under a new key; the old entry stays.
        QVERIFY(write_test_image(path, 200, 200));
        QCOMPARE(_read_image_preview(path, 118, 92, &cache).size(), QSize(92, 92));
        QCOMPARE(cache.count(), 3);
    }

    void damaged_image_gives_nothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("broken.jpg"));
        QVERIFY(write_file(path, "not a jpeg at all"));
        ThumbnailCache cache(10, 1 << 26);
        // Neither an undecodable file nor a missing one leaves an entry, so a failed read is not
        // remembered as an empty thumbnail.
        QVERIFY(_read_image_preview(path, 118, 92, &cache).isNull());
        QVERIFY(_read_image_preview(dir.filePath(QStringLiteral("gone.jpg")), 118, 92, &cache).isNull());
        QCOMPARE(cache.count(), 0);
    }

    // A file whose header declares more than the pixel limit is not decoded
    // (a progressive JPEG decodes all of its coefficients even when scaled).
    void images_above_the_pixel_limit_give_nothing_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("side");
        QTest::newRow("jpeg claiming 60000x60000") << QByteArray("jpeg") << 60000;
        QTest::newRow("png claiming 15000x15000") << QByteArray("png") << 15000;
    }
    void images_above_the_pixel_limit_give_nothing()
    {
        QFETCH(QByteArray, format);
        QFETCH(int, side);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("claims.") + QString::fromLatin1(format));
        QVERIFY(write_file(path, tidyfold::testing::image_declaring_size(format, quint32(side), quint32(side))));
        // Makes sure Qt can read the declared size from the header. Otherwise the null image below
        // could come from an unreadable file and would say nothing about the limit.
        QCOMPARE(QImageReader(path).size(), QSize(side, side));
        ThumbnailCache cache(10, 1 << 26);
        QVERIFY(_read_image_preview(path, 118, 92, &cache).isNull());
        QCOMPARE(cache.count(), 0);
    }

    void loader_drops_requests_of_older_generations()
    {
        QTemporaryDir dir;
        auto cache = std::make_shared<ThumbnailCache>(100, 1 << 26);
        ThumbnailLoader loader(cache, 2);
        // The second reset() makes the first number stale. Row 1 carries the stale one, so of four
        // requests only rows 0, 2 and 3 may report.
        const qint64 old_gen = loader.reset();
        const qint64 gen = loader.reset();
        QList<ThumbnailRequest> requests;
        for (int i = 0; i < 4; ++i) {
            const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
            QVERIFY(write_test_image(path, 300, 200));
            requests << ThumbnailRequest{i == 1 ? old_gen : gen, i, path, 118, 92};
        }
        QSignalSpy ready(&loader, &ThumbnailLoader::thumbnail_ready);
        // Even a direct receiver is called on the loader's thread, never on a pool thread.
        std::atomic<int> off_thread{0};
        // With a direct connection the lambda runs on whichever thread emits the signal; a queued
        // one would hide that thread. The counter is atomic because the caller could be a pool
        // thread.
        connect(
            &loader, &ThumbnailLoader::thumbnail_ready, &loader,
            [&] {
                if (QThread::currentThread() != loader.thread())
                    ++off_thread;
            },
            Qt::DirectConnection);
        loader.request(requests);
        loader.wait_idle();
        QTRY_COMPARE(ready.count(), 3);
        QCOMPARE(off_thread.load(), 0);
        // A set, because the order in which results arrive is not fixed. Each image is 118 x 78:
        // 200 * 118 / 300 = 78.67, cut to 78.
        QSet<int> rows;
        for (const auto &args : ready) {
            QCOMPARE(args.at(0).toLongLong(), gen);
            QCOMPARE(args.at(3).value<QImage>().size(), QSize(118, 78));
            rows.insert(args.at(1).toInt());
        }
        QCOMPARE(rows, (QSet<int>{0, 2, 3}));
        QCOMPARE(loader.pending(), 0);
    }

    // Photos whose headers declare 14000 x 14000 progressive pictures: each
    // decode keeps some 600 MB of coefficients however much it shrinks, so
    // the budget lets one decode at a time, however the header hides it.
    void reads_keep_to_the_preview_budget_data() { tidyfold::testing::add_header_disguise_rows(); }
    void reads_keep_to_the_preview_budget()
    {
        QFETCH(tidyfold::testing::HeaderDisguise, disguise);
        QTemporaryDir dir;
        const QStringList paths =
            tidyfold::testing::write_declared_progressive_jpegs(dir.path(), 2, 14000, 14000, disguise);
        QCOMPARE(paths.size(), 2);
        const tidyfold::testing::BudgetRecorder recorder;
        ThumbnailLoader loader(std::make_shared<ThumbnailCache>(100, 1 << 26), 2);
        const qint64 gen = loader.reset();
        QSignalSpy ready(&loader, &ThumbnailLoader::thumbnail_ready);
        loader.request({ThumbnailRequest{gen, 0, paths[0], 118, 92}, ThumbnailRequest{gen, 1, paths[1], 118, 92}});
        loader.wait_idle();
        // Both requests must report: one that waits for the budget is delayed, not dropped.
        QTRY_COMPARE(ready.count(), 2);
        // 3 * 14000 * 14000 is 588,000,000, the coefficient bytes of one decode. An empty text
        // means that no fault was found.
        const QString fault = recorder.fault(3LL * 14000 * 14000, IMAGE_PREVIEW_MEMORY_BUDGET);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

TIDYFOLD_TEST_CLASS(ThumbnailCacheTest);
TIDYFOLD_TEST_CLASS(MediaPreviewTest);
#include "test_thumbnails.moc"
