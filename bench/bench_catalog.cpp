// Catalog benchmarks and the test library they run on:
//   make-library DIR --photos N --videos M --seed S [--decoys D] [--cards] [--one-name NAME]
//                     (--cards: N JPEGs of one month, each in a folder of its own;
//                     --one-name: the same, all called NAME; no videos)
//   catalog DIR [--once] [--cache FOLDER]  a build without a snapshot, then one that
//                     finds it (--once: the first only; --cache: the snapshot kept there)
//   dates DIR [--list] capture date and camera of every media file
//   dupes DIR [--list] the exact-duplicate scan as the Duplicate Finder runs it
//   dupes DIR --clean  the duplicate cleanup over that scan (bench_trash.h)
#include "bench_registry.h"
#include "bench_support.h"
#include "bench_trash.h"
#include "../tests/support/media_fixtures.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "compress/ffprobe_access.h"
#include "dupsim/duplicate_scan.h"
#include "platform/file_status.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using tidyfold::bench::PrivateCache;
using tidyfold::bench::peak_rss_mb;

using tidyfold::testing::ExifFields;

// Holds what parse_options collected: the one positional argument, the options that take a value
// and the bare flags. Keys keep their leading dashes, so lookups ask for "--seed", not "seed".
struct Options {
    QString folder;
    QHash<QString, QString> values;
    QSet<QString> flags;
};

// Parses "DIR [--name value]... [--flag]..."; false with a message on stderr.
bool parse_options(const char *command, const QStringList &args, const QSet<QString> &with_value,
                   const QSet<QString> &flags, Options *out)
{
    // An index loop rather than a range loop, because an option with a value also consumes the
    // argument after it.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a.startsWith(QLatin1String("--"))) {
            if (with_value.contains(a)) {
                // This check must come before the ++i below, since at(i + 1) on the last argument
                // would be out of range.
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "%s: %s needs a value\n", command, qPrintable(a));
                    return false;
                }
                // The next argument is taken as it stands, even if it starts with dashes: "--seed
                // --cards" stores "--cards" as the seed, which number_option then rejects. When an
                // option is repeated, the last value wins.
                out->values.insert(a, args.at(++i));
            } else if (flags.contains(a)) {
                out->flags.insert(a);
            } else {
                std::fprintf(stderr, "%s: unknown option %s\n", command, qPrintable(a));
                return false;
            }
        } else if (out->folder.isEmpty()) {
            // The first argument without dashes becomes the folder, wherever it stands among the
            // options; a second one is an error.
            out->folder = a;
        } else {
            std::fprintf(stderr, "%s: unexpected argument %s\n", command, qPrintable(a));
            return false;
        }
    }
    if (out->folder.isEmpty()) {
        std::fprintf(stderr, "%s: a folder is required\n", command);
        return false;
    }
    return true;
}

// An absent option yields the fallback and counts as success, so callers chain several calls with
// || and stop at the first bad one. On failure *out has already been overwritten and must not be
// used.
bool number_option(const char *command, const Options &o, const QString &name, long long fallback,
                   long long *out)
{
    if (!o.values.contains(name)) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    *out = o.values.value(name).toLongLong(&ok);
    // ok is false for text that is no number as well as for one too large for long long; the sign
    // needs its own test because toLongLong accepts "-5".
    if (!ok || *out < 0) {
        std::fprintf(stderr, "%s: %s needs a whole number of 0 or more\n", command, qPrintable(name));
        return false;
    }
    return true;
}

// Guards the commands that read an existing library. make_library does not use it, because it
// creates its folder itself.
bool require_folder(const char *command, const QString &folder)
{
    if (!QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "%s: not a folder: %s\n", command, qPrintable(folder));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- make-library

const char *const CAMERAS[][2] = {
    {"Canon", "Canon EOS 80D"}, {"NIKON CORPORATION", "NIKON D750"}, {"SONY", "ILCE-7M3"},
    {"Apple", "iPhone 12"},     {"samsung", "SM-G991B"},            {"FUJIFILM", "X-T30"},
    {"Google", "Pixel 7"},      {"OLYMPUS IMAGING CORP.", "E-M10"},
};

// Everything needed to write one photo, fixed before any file is written. The random draws all
// happen on one thread while plans are filled in, so the order in which the render threads run
// cannot change the result.
struct PhotoPlan {
    enum Kind { Unique, ExactCopy, Resized, Reencoded } kind = Unique;
    // An index into the plan vector, below the number of unique photos; it stays -1 for a unique
    // photo.
    int source = -1;  // the unique photo a copy derives from
    QString path;
    QString format;   // jpg, png, webp
    int width = 0, height = 0, quality = 85;
    bool with_exif = true;
    int camera = 0;
    std::int64_t capture_s = 0;  // local seconds of the capture date
    // Seeds the colors in render_photo, so two plans with the same value show the same picture at
    // their own sizes.
    std::uint64_t pattern = 0;
};

// Writes the date the way EXIF stores it, with colons in the day part: 1556668800 gives
// "2019:05:01 00:00:00". gmtime_r keeps the time zone of the machine out of the text.
QString exif_text(std::int64_t t)
{
    const time_t tt = time_t(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
    return QString::fromLatin1(buf);
}

// Gives the creation time handed to write_video: 1104537600 becomes "2005-01-01T00:00:00.000000Z".
// The six zeros are literal text, as the input has whole seconds only.
QString iso_utc_text(std::int64_t t)
{
    const time_t tt = time_t(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return QString::fromLatin1(buf);
}

// Takes the size, format, quality and EXIF data from p but the colors from base; for a unique
// photo both are the same plan. Runs on several threads at once, so it works on locals and reports
// failure by its return value.
bool render_photo(const PhotoPlan &p, const PhotoPlan &base)
{
    tidyfold::testing::ensure_vips();
    try {
        // A small field of colors from the pattern, scaled up smoothly: every
        // unique photo looks different, and its resized copies look alike.
        std::mt19937_64 rng(base.pattern);
        // vips reads this memory in place instead of copying it, and computes pixels only when a
        // saver asks for them. The array therefore has to live until the save below has returned.
        unsigned char cells[8 * 6 * 3];
        for (unsigned char &c : cells)
            c = static_cast<unsigned char>(rng() & 0xFF);
        vips::VImage img = vips::VImage::new_from_memory(cells, sizeof cells, 8, 6, 3, VIPS_FORMAT_UCHAR);
        // The two scales are independent, so any target shape can be filled: for 160x120 both are
        // 20, for 48x64 they are 6 and about 10.7.
        img = img.resize(double(p.width) / 8.0, vips::VImage::option()
                                                     ->set("vscale", double(p.height) / 6.0)
                                                     ->set("kernel", VIPS_KERNEL_LINEAR));
        // vips images can be shared between operations, so metadata is set on a copy of the header
        // rather than on the result of resize.
        img = img.copy();
        if (p.with_exif) {
            ExifFields f;
            f.make = CAMERAS[p.camera][0];
            f.model = CAMERAS[p.camera][1];
            f.date_time_original = exif_text(p.capture_s).toLatin1();
            f.date_time = f.date_time_original;
            const QByteArray blob = tidyfold::testing::exif_blob(f);
            vips_image_set_blob_copy(img.get_image(), VIPS_META_EXIF_NAME, blob.constData(), size_t(blob.size()));
        }
        const QByteArray native = QFile::encodeName(p.path);
        // The quality applies to JPEG and WebP only. PNG is lossless, and its 3 trades file size
        // against time.
        if (p.format == QLatin1String("jpg"))
            img.jpegsave(native.constData(), vips::VImage::option()->set("Q", p.quality));
        else if (p.format == QLatin1String("webp"))
            img.webpsave(native.constData(), vips::VImage::option()->set("Q", p.quality));
        else
            img.pngsave(native.constData(), vips::VImage::option()->set("compression", 3));
        return true;
    } catch (const vips::VError &e) {
        // The exception has to end here: this runs on pool threads, and one that left the thread
        // function would terminate the process.
        std::fprintf(stderr, "make-library: %s: %s\n", qPrintable(p.path), e.what());
        return false;
    }
}

// Gives both file times the same value. The fixed fraction of a second makes them differ from any
// whole-second time, so a loss of precision shows.
void set_times(const QString &path, std::int64_t seconds)
{
    const std::int64_t ns = seconds * 1000000000LL + 123456789LL;
    tidyfold::platform::set_file_times_ns(path, ns, ns);
}

// Calls fn once for each index from 0 to count - 1 and returns only when all calls are done, which
// callers rely on when a later step reads the files of an earlier one. fn runs concurrently and
// must not throw; shared counters in it have to be atomic.
template <typename Fn>
void parallel_for(int count, Fn fn)
{
    std::atomic<int> next{0};
    // hardware_concurrency may return 0 when the number is unknown, so at least one thread is
    // forced.
    const int threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The shared counter hands each index to exactly one thread, and a thread that gets a
            // slow file simply takes fewer. A count of 0 ends every thread at its first test.
            for (int i = next++; i < count; i = next++)
                fn(i);
        });
    for (auto &t : pool)
        t.join();
}

// Plans the library on one thread, writes it on many, then sets the file times. Returns 2 when the
// arguments or the target folder rule out a start, 1 when some files failed and 0 otherwise. Each
// random draw shifts all later ones, so adding or moving a pick changes the library that a given
// seed produces.
int make_library(const QStringList &args)
{
    Options o;
    if (!parse_options("make-library", args, {"--photos", "--videos", "--seed", "--decoys", "--one-name"},
                       {"--cards"}, &o))
        return 2;
    long long photos = 0, videos = 0, seed = 0, decoys = 0;
    if (!number_option("make-library", o, "--photos", 1000, &photos) ||
        !number_option("make-library", o, "--videos", 10, &videos) ||
        !number_option("make-library", o, "--seed", 1, &seed) ||
        !number_option("make-library", o, "--decoys", 0, &decoys))
        return 2;
    const QString root = QDir::cleanPath(QDir::current().absoluteFilePath(o.folder));
    // An existing but empty folder is accepted. Anything else is refused, so that the new files
    // never mix with old ones.
    if (QFileInfo(root).exists() && !QDir(root).isEmpty()) {
        std::fprintf(stderr, "make-library: the folder exists and is not empty: %s\n", qPrintable(root));
        return 2;
    }
    if (!QDir().mkpath(root)) {
        std::fprintf(stderr, "make-library: cannot create %s\n", qPrintable(root));
        return 2;
    }
    if ((videos > 0) && tidyfold::testing::ffmpeg_program().isEmpty()) {
        std::fprintf(stderr, "make-library: ffmpeg is needed for videos\n");
        return 2;
    }

    // The multiplication wraps modulo 2^64, which is well defined for unsigned values, and spreads
    // neighboring seeds far apart. Seed 0 starts the generator at 17.
    std::mt19937_64 rng(std::uint64_t(seed) * 0x9E3779B97F4A7C15ULL + 17);
    // Yields a value from 0 to n - 1 and uses up one draw. An n below 1 is treated as 1 and gives
    // 0, which avoids a division by zero.
    auto pick = [&rng](long long n) { return static_cast<long long>(rng() % std::uint64_t(std::max(1LL, n))); };

    // --cards: like camera cards copied off one after another: every photo a
    // different JPEG taken in one month, each in a folder of its own.
    // --one-name NAME: the same, every photo called NAME (a camera restarting
    // its counter), so a Sort sends them all to one name in one folder.
    const bool one_name = o.values.contains(QStringLiteral("--one-name"));
    // --one-name implies the card layout, because the folder of its own per photo is what lets
    // many files share a name.
    const bool cards = one_name || o.flags.contains(QStringLiteral("--cards"));
    if (cards) {
        std::vector<PhotoPlan> card_plan(static_cast<std::size_t>(photos));
        for (long long i = 0; i < photos; ++i) {
            PhotoPlan &p = card_plan[std::size_t(i)];
            p.format = "jpg";
            p.width = 160;
            p.height = 120;
            // The 8 has to match the number of rows in CAMERAS, here and in the main plan below.
            p.camera = int(pick(8));
            // Draws a second within 29 days, so the latest capture is May 29 at 23:59:59. The file
            // time set later is one day on and still falls in May.
            p.capture_s = 1556668800 + pick(29LL * 86400);  // May 2019
            p.pattern = rng();
            // Pads the number to six digits: photo 12 goes to Cards/000012.
            const QString folder = root + QStringLiteral("/Cards/%1").arg(i, 6, 10, QLatin1Char('0'));
            QDir().mkpath(folder);
            // A given name is used unchanged, and the content is JPEG whatever its extension says.
            p.path = folder + QLatin1Char('/') +
                     (one_name ? o.values.value(QStringLiteral("--one-name")) : QString::asprintf("IMG_%06lld.jpg", i));
        }
        std::atomic<int> card_failures{0};
        parallel_for(int(photos), [&](int i) {
            if (!render_photo(card_plan[std::size_t(i)], card_plan[std::size_t(i)]))
                ++card_failures;
        });
        // Has to follow the rendering, since writing a file resets its modification time.
        for (const PhotoPlan &p : card_plan)
            set_times(p.path, p.capture_s + 86400);
        if (card_failures > 0) {
            std::fprintf(stderr, "make-library: %d files could not be written\n", card_failures.load());
            return 1;
        }
        std::printf("{\"folder\":%s,\"photos\":%lld,\"videos\":0}\n", nlohmann::json(root.toStdString()).dump().c_str(),
                    photos);
        return 0;
    }
    // Nested folders: years, events inside them, a few imports three deep.
    QStringList folders{QString()};
    // About one folder per 60 files: the default 1000 photos and 10 videos give 16. The list
    // starts with the empty entry, which stands for the root itself, and the loop adds at most 15
    // more.
    const int folder_count = int(std::max(4LL, (photos + videos) / 60));
    static const char *events[] = {"Holiday", "Birthday", "Garden", "Trip", "Family", "Hike", "Wedding", "Misc"};
    for (int i = 1; i < folder_count; ++i) {
        const QString year = QString::number(2005 + int(pick(20)));
        QString f;
        // The four shapes look like "2012", "2012/Trip 07", "Imports/Card 3/DCIM/102CANON" and
        // "Phone/Camera 5". The year is drawn before the switch, so it uses up a draw even where
        // it does not appear.
        switch (pick(4)) {
        case 0: f = year; break;
        case 1: f = year + QLatin1Char('/') + QLatin1String(events[pick(8)]) + QString::asprintf(" %02d", int(pick(40))); break;
        case 2: f = QStringLiteral("Imports/Card %1/DCIM/%2CANON").arg(pick(30)).arg(100 + pick(5)); break;
        default: f = QStringLiteral("Phone/Camera %1").arg(pick(12)); break;
        }
        // Repeated names are dropped, not redrawn, so there may be fewer folders than
        // folder_count.
        if (!folders.contains(f))
            folders.append(f);
    }
    for (const QString &f : folders)
        QDir().mkpath(root + QLatin1Char('/') + f);

    const std::int64_t start_s = 1104537600;  // 2005-01-01
    // Twenty years of 365 days leave out the five leap days in between, so the last possible
    // capture day is 2024-12-26.
    const std::int64_t span_s = 20LL * 365 * 86400;
    // Integer division: 1000 photos split into 40 exact copies, 20 resized, 20 re-encoded and 920
    // unique ones. Below 25 photos all of them are unique.
    const long long exact = photos / 25, resized = photos / 50, reencoded = photos / 50;
    const long long unique = std::max(0LL, photos - exact - resized - reencoded);
    static const int sizes[][2] = {{64, 48}, {160, 120}, {320, 240}, {48, 64}, {640, 480}};

    std::vector<PhotoPlan> plan;
    plan.reserve(std::size_t(photos));
    // Picks a random folder on each call and ignores its argument, so two calls for the same file
    // would give two different folders.
    auto folder_path = [&](long long i) {
        const QString &f = folders.at(qsizetype(pick(folders.size())));
        Q_UNUSED(i);
        return f.isEmpty() ? root : root + QLatin1Char('/') + f;
    };
    for (long long i = 0; i < unique; ++i) {
        PhotoPlan p;
        const long long r = pick(100);
        // About 70% JPEG, 15% PNG and 15% WebP.
        p.format = r < 70 ? "jpg" : r < 85 ? "png" : "webp";
        // Nine in ten photos use one of the first three sizes; the rest get the portrait shape or
        // the large 640x480.
        const int s = int(pick(100) < 90 ? pick(3) : 3 + pick(2));
        p.width = sizes[s][0];
        p.height = sizes[s][1];
        p.quality = 70 + int(pick(25));
        // One photo in ten carries no EXIF data at all, so its date has to come from somewhere
        // else.
        p.with_exif = pick(10) != 0;
        p.camera = int(pick(8));
        p.capture_s = start_s + pick(span_s);
        p.pattern = rng();
        // About a third of the JPEGs get an upper-case extension, to exercise matching without
        // regard to case.
        const QString ext = p.format == QLatin1String("jpg") && pick(3) == 0 ? QStringLiteral("JPG") : p.format;
        const char *prefix = p.format == QLatin1String("png") ? "Screenshot_" : pick(2) ? "IMG_" : "DSC";
        // The running number keeps names distinct even when two photos land in the same folder.
        p.path = folder_path(i) + QLatin1Char('/') + QString::asprintf("%s%06lld.", prefix, i) + ext;
        plan.push_back(p);
    }
    // Appends count plans, each starting as a full copy of a random unique photo, with its
    // pattern, camera and capture date. Sources are drawn from the unique range only, so no copy
    // depends on another copy.
    auto derived = [&](PhotoPlan::Kind kind, long long count, const char *tag) {
        for (long long i = 0; i < count && unique > 0; ++i) {
            const int source = int(pick(unique));
            PhotoPlan p = plan[std::size_t(source)];
            p.kind = kind;
            p.source = source;
            if (kind == PhotoPlan::Resized) {
                // Halves both sides: 640x480 becomes 320x240. The lower limits only matter if
                // smaller shapes are added to sizes.
                p.width = std::max(16, p.width / 2);
                p.height = std::max(12, p.height / 2);
            } else if (kind == PhotoPlan::Reencoded) {
                // Keeps the size but forces JPEG at quality 40 to 59, below the 70 to 94 of the
                // unique photos.
                p.format = "jpg";
                p.quality = 40 + int(pick(20));
            }
            const QString ext = p.format;
            // The tag and the running number make the name unique, and the source index in
            // brackets helps to trace a hit: "Copy of 000003 (17).jpg" comes from plan 17.
            p.path = folder_path(i) + QLatin1Char('/') + QString::asprintf("%s %06lld (%d).", tag, i, source) + ext;
            plan.push_back(p);
        }
    };
    derived(PhotoPlan::ExactCopy, exact, "Copy of");
    derived(PhotoPlan::Resized, resized, "Small");
    derived(PhotoPlan::Reencoded, reencoded, "Shared");

    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    // Reports on stderr, so that stdout carries nothing but the JSON summary. The count runs on
    // through both photo passes, as the total is the whole plan.
    auto progress = [&](const char *what, int total) {
        const int d = ++done;
        if (d % 2000 == 0 || d == total)
            std::fprintf(stderr, "make-library: %s %d/%d\n", what, d, total);
    };
    const int unique_count = int(unique);
    // The unique photos fill the front of the plan and must all be on disk before the next pass,
    // which copies some of them. parallel_for waits for that.
    parallel_for(unique_count, [&](int i) {
        if (!render_photo(plan[std::size_t(i)], plan[std::size_t(i)]))
            ++failures;
        progress("photos", int(plan.size()));
    });
    parallel_for(int(plan.size()) - unique_count, [&](int k) {
        const PhotoPlan &p = plan[std::size_t(unique_count + k)];
        const PhotoPlan &base = plan[std::size_t(p.source)];
        // Exact copies are made from the written file, as only that guarantees identical bytes;
        // the other kinds are rendered again from the source's pattern.
        bool ok = p.kind == PhotoPlan::ExactCopy ? QFile::copy(base.path, p.path) : render_photo(p, base);
        if (!ok)
            ++failures;
        progress("photos", int(plan.size()));
    });
    // Same-size decoys: a photo with one byte near its end changed, so that it
    // shares the size and the first bytes of the photo but is not a copy.
    QStringList decoy_paths;
    for (long long i = 0; i < decoys && unique > 0; ++i) {
        const PhotoPlan &base = plan[std::size_t(pick(unique))];
        QFile in(base.path);
        if (!in.open(QIODevice::ReadOnly)) {
            ++failures;
            continue;
        }
        QByteArray data = in.readAll();
        // XOR with a nonzero value always changes the byte while the length stays the same. A file
        // of three bytes or fewer would be left as it is.
        if (data.size() > 3)
            data[data.size() - 3] = char(data[data.size() - 3] ^ 0x5A);
        const QString path = folder_path(i) + QLatin1Char('/') +
                             QString::asprintf("Decoy %06lld.", i) + QFileInfo(base.path).suffix();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
            ++failures;
            continue;
        }
        // Closing flushes the buffered data. Done after set_times, that write would move the
        // modification time again.
        out.close();
        set_times(path, base.capture_s + 86400);
        decoy_paths.append(path);
    }
    // File times a day after the capture, exact to the nanosecond, so the library
    // is the same for a seed whatever the day it is made.
    for (const PhotoPlan &p : plan)
        set_times(p.path, p.capture_s + 86400);

    struct VideoPlan {
        QString path, creation;
        std::int64_t capture_s;
        int width, height;
    };
    std::vector<VideoPlan> vplan;
    static const char *vext[] = {"mp4", "mov", "mkv"};
    for (long long i = 0; i < videos; ++i) {
        VideoPlan v;
        v.capture_s = start_s + pick(span_s);
        // About one video in ten gets an empty creation text.
        v.creation = pick(10) ? iso_utc_text(v.capture_s) : QString();
        v.width = pick(2) ? 64 : 96;
        v.height = 48;
        v.path = folder_path(i) + QString::asprintf("/VID_%05lld.", i) + QLatin1String(vext[pick(3)]);
        vplan.push_back(v);
    }
    // Starts the count again, because the videos are reported against a total of their own.
    done = 0;
    parallel_for(int(vplan.size()), [&](int i) {
        const VideoPlan &v = vplan[std::size_t(i)];
        if (!tidyfold::testing::write_video(v.path, v.creation, 0.5, v.width, v.height))
            ++failures;
        progress("videos", int(vplan.size()));
    });
    // One hour after the capture, where the photos have a day.
    for (const VideoPlan &v : vplan)
        set_times(v.path, v.capture_s + 3600);

    // One counter covers photos, decoys and videos. On any failure the summary is withheld, so a
    // script cannot mistake a partial library for a complete one.
    if (failures > 0) {
        std::fprintf(stderr, "make-library: %d files could not be written\n", failures.load());
        return 1;
    }
    // The photo count includes the decoys that were written, while exact and near duplicates are
    // the planned numbers.
    std::printf("{\"folder\":%s,\"photos\":%zu,\"videos\":%zu,\"folders\":%lld,\"exact_duplicates\":%lld,"
                "\"near_duplicates\":%lld,\"same_size_decoys\":%lld,\"seed\":%lld}\n",
                nlohmann::json(root.toStdString()).dump().c_str(), plan.size() + std::size_t(decoy_paths.size()),
                vplan.size(), static_cast<long long>(folders.size()), exact, resized + reencoded,
                static_cast<long long>(decoy_paths.size()), seed);
    return 0;
}

// ---------------------------------------------------------------- catalog

int bench_catalog(const QStringList &args)
{
    Options o;
    if (!parse_options("catalog", args, {"--cache"}, {"--once"}, &o) || !require_folder("catalog", o.folder))
        return 2;
    // --cache keeps the snapshot in that folder, for a later process to find.
    std::optional<PrivateCache> cache;
    // The variable must be set before a catalog is built below. Without the option, the
    // PrivateCache made instead lasts until the function returns, so both builds see the same one.
    if (o.values.contains("--cache"))
        qputenv("XDG_CACHE_HOME", QFile::encodeName(o.values.value("--cache")));
    else
        cache.emplace();
    const bool once = o.flags.contains("--once");
    auto log = [](const QString &text, const QString &) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    QElapsedTimer timer;
    double cold = 0, warm = 0;
    std::int64_t files = 0;
    {
        // The block destroys this catalog before the second is created, so the warm run can gain
        // only from what was stored, not from objects still in memory.
        tidyfold::ScanCatalog catalog(log);
        timer.start();
        if (!catalog._ensure_scan_catalog(o.folder)) {
            std::fprintf(stderr, "catalog: the build did not finish\n");
            return 1;
        }
        cold = timer.nsecsElapsed() / 1e9;
        files = catalog._scan_entry_count(o.folder);
    }
    if (!once) {
        // A new catalog object, as after a restart: the walk reuses the snapshot.
        tidyfold::ScanCatalog catalog(log);
        timer.start();
        catalog._ensure_scan_catalog(o.folder);
        warm = timer.nsecsElapsed() / 1e9;
    }
    // With --once, warm_s is printed as 0, which means not measured.
    std::printf("{\"files\":%lld,\"cold_s\":%.4f,\"warm_s\":%.4f,\"peak_rss_mb\":%.1f}\n",
                static_cast<long long>(files), cold, warm, peak_rss_mb());
    return 0;
}

// ---------------------------------------------------------------- dates

int bench_dates(const QStringList &args)
{
    Options o;
    if (!parse_options("dates", args, {}, {"--list"}, &o) || !require_folder("dates", o.folder))
        return 2;
    const bool list = o.flags.contains("--list");
    PrivateCache cache;
    const tidyfold::FfprobeAccess ffprobe = tidyfold::program_ffprobe_access();
    // Starts from an empty MetadataCaches, so no date or camera is already known from an earlier
    // step.
    tidyfold::ScanCatalog catalog({}, std::make_shared<tidyfold::MetadataCaches>(), ffprobe);
    QElapsedTimer timer;
    // The time covers the walk that fills the catalog as well as the lookups, and with --list the
    // printing too. Compare only runs made with the same flags.
    timer.start();
    std::int64_t files = 0;
    auto entries = catalog._iter_file_entries(o.folder, tidyfold::MEDIA_EXTENSIONS);
    for (const tidyfold::ScanEntry &entry : entries) {
        const tidyfold::MediaDateTime date = catalog.media()._get_file_date(entry.path);
        const QString camera = catalog.media()._get_camera(entry.path);
        ++files;
        if (list) {
            // ordered_json keeps the keys in the order they are added, which makes two listings
            // easy to compare line by line.
            nlohmann::ordered_json line;
            line["path"] = entry.path.toStdString();
            line["date_iso"] = date.iso_seconds().toStdString();
            line["camera"] = camera.toStdString();
            std::printf("%s\n", line.dump().c_str());
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("{\"files\":%lld,\"seconds\":%.4f}\n", static_cast<long long>(files), seconds);
    return 0;
}

// ---------------------------------------------------------------- dupes

int bench_dupes(const QStringList &args)
{
    Options o;
    if (!parse_options("dupes", args, {}, {"--list", "--clean"}, &o) || !require_folder("dupes", o.folder))
        return 2;
    // Comes first and returns directly, so --clean wins over --list and none of the scan setup
    // below is done.
    if (o.flags.contains("--clean"))
        return tidyfold::bench::bench_dupes_clean(QFileInfo(o.folder).absoluteFilePath());
    PrivateCache cache;
    tidyfold::DuplicateScanServices services;
    services.catalog = std::make_shared<tidyfold::ScanCatalog>();
    // The digest cache is built on the catalog's own caches, so the catalog has to be created
    // first.
    services.digests = std::make_shared<tidyfold::ContentDigestCache>(services.catalog->caches());
    QElapsedTimer timer;
    timer.start();
    const tidyfold::DuplicateScanResult result = tidyfold::_run_duplicate_scan(services, o.folder, {});
    // The tab shows each group by lower-cased path; its first path is the copy
    // the cleanup keeps.
    std::int64_t duplicate_files = 0;
    std::vector<QStringList> shown;
    for (QStringList group : result.groups) {
        // Stable, so paths that differ only in case keep the order the scan gave them.
        std::stable_sort(group.begin(), group.end(), tidyfold::_lower_path_less);
        // One file of each group stays, so a group of three adds two.
        duplicate_files += group.size() - 1;
        shown.push_back(group);
    }
    // Taken after the sorting but before any output, so --list does not affect the figure.
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (o.flags.contains("--list")) {
        for (const QStringList &group : shown) {
            nlohmann::ordered_json line;
            line["keep"] = group.first().toStdString();
            line["copies"] = nlohmann::json::array();
            for (qsizetype i = 1; i < group.size(); ++i)
                line["copies"].push_back(group.at(i).toStdString());
            std::printf("%s\n", line.dump().c_str());
        }
    }
    for (const QString &path : result.unreadable)
        std::fprintf(stderr, "dupes: could not read %s\n", qPrintable(path));
    std::printf("{\"files\":%lld,\"groups\":%lld,\"duplicate_files\":%lld,\"wasted_bytes\":%lld,"
                "\"bytes_read\":%lld,\"seconds\":%.4f,\"peak_rss_mb\":%.1f}\n",
                static_cast<long long>(result.files), static_cast<long long>(shown.size()),
                static_cast<long long>(duplicate_files), static_cast<long long>(result.wasted),
                static_cast<long long>(result.bytes_read), seconds, peak_rss_mb());
    return 0;
}

}  // namespace

// The usage texts are plain strings. A new option also has to go into the parse_options call of
// its command, or it is rejected as unknown.
TIDYFOLD_BENCH("make-library", "DIR [--photos N] [--videos M] [--seed S] [--decoys D] [--cards] [--one-name NAME]",
               make_library);
TIDYFOLD_BENCH("catalog", "DIR [--once] [--cache FOLDER]", bench_catalog);
TIDYFOLD_BENCH("dates", "DIR [--list]", bench_dates);
TIDYFOLD_BENCH("dupes", "DIR [--list | --clean]", bench_dupes);
