// tidyfold-bench jpeg-verdict-table DIR [--flips N] [--seed S]: how well a
// count of bytes skipped before a marker after the first scan alone would
// tell damage (the program judges the bytes before the marker instead: see
// jpeg-verdict).
// Every JPEG in DIR (intact pictures) is padded with 1 to 64 zero bytes before
// its end marker, and N copies in all (default 400) get one random bit of
// their scan data flipped (no 0xFF byte made or lost, so every marker stays).
// Each is read to its end marker recording the decoder's warnings; then one
// JSON line per threshold: {"threshold","flipped","flipped_caught" (that
// many skipped bytes, or fewer not one byte value over and over),
// "flipped_caught_by_count_alone","padded","padded_damaged"}, and a summary
// of the flipped copies that warned of skipped bytes alone.
//
// tidyfold-bench jpeg-verdict DIR [--list|--all]: the verdict on every JPEG
// in DIR (check_jpeg_data and the structural walk), against the verdict of
// any decoder warning: {"files","damaged","any_warning","seconds"}; with
// --list one line per file called damaged or that warned, with --all one
// line per file: its verdict and the decoder's warnings as [code, first
// number, second number] (for skipped bytes: their count and the marker
// they lay before).
#include "bench_registry.h"
#include "compress/image_integrity.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace tidyfold::bench {

namespace {

struct Warning {
    int code = 0;
    int count = 0;
    int marker = 0;  // skipped bytes: the marker they lay before
    bool after_header = false;
    bool zeros = false;  // the skipped bytes were padding: one byte value over and over
};

struct Recorder {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool header_read = false;
    const JOCTET *data = nullptr;
    FILE *file = nullptr;
    std::vector<Warning> *warnings = nullptr;
};

void recorder_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Recorder *>(cinfo->err)->jump, 1); }

void recorder_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto *r = reinterpret_cast<Recorder *>(cinfo->err);
    Warning w{r->base.msg_code, r->base.msg_parm.i[0], r->base.msg_parm.i[1], r->header_read, false};
    if (w.code == JWRN_EXTRANEOUS_DATA && !r->file) {
        const JOCTET *at = reinterpret_cast<j_decompress_ptr>(cinfo)->src->next_input_byte;
        w.zeros = w.count > 0 && at - r->data >= w.count &&
                  std::all_of(at - w.count, at, [first = *(at - w.count)](JOCTET b) { return b == first; });
    }
    if (r->warnings->size() < 1000)
        r->warnings->push_back(w);
}

// Every warning of a read to the end marker; false on an error. `as_file`:
// the data is read through the library's own file reader (as djpeg reads),
// whose chunks decide which skipped bytes its bit buffer takes in
// unreported; the skipped bytes are then not looked at.
bool record_warnings(const QByteArray &jpeg, std::vector<Warning> &warnings, bool as_file = false)
{
    jpeg_decompress_struct cinfo;
    Recorder r;
    r.warnings = &warnings;
    r.data = reinterpret_cast<const JOCTET *>(jpeg.constData());
    cinfo.err = jpeg_std_error(&r.base);
    r.base.error_exit = recorder_error;
    r.base.emit_message = recorder_message;
    if (setjmp(r.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (r.file)
            std::fclose(r.file);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    FILE *file = as_file ? fmemopen(const_cast<char *>(jpeg.constData()), std::size_t(jpeg.size()), "rb") : nullptr;
    r.file = file;
    if (file)
        jpeg_stdio_src(&cinfo, file);
    else
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    r.header_read = true;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = cinfo.jpeg_color_space;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                   cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, buffer, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (file)
        std::fclose(file);
    return true;
}

// Damage found by the warnings with `threshold` bytes skipped as the limit;
// with `content`, fewer skipped bytes are damage unless all are zero.
bool damaged_at(bool read_whole, const std::vector<Warning> &warnings, int threshold, bool content)
{
    if (!read_whole)
        return true;
    for (const Warning &w : warnings) {
        if (w.code == JWRN_EXTRANEOUS_DATA) {
            if (w.after_header && (w.count >= threshold || (content && !w.zeros)))
                return true;
        } else if (jpeg_warning_is_damage(w.code, w.after_header, w.zeros)) {
            return true;
        }
    }
    return false;
}

QStringList jpegs_in(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && starts_as_jpeg(file.read(3)))
            out.append(path);
    }
    out.sort();
    return out;
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The spans of entropy-coded data of every scan: [start, end).
std::vector<std::pair<qsizetype, qsizetype>> scan_spans(const QByteArray &b)
{
    const auto u8 = [&](qsizetype at) { return quint8(b[at]); };
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    qsizetype pos = 2;
    while (pos + 4 <= b.size()) {
        if (u8(pos) != 0xFF) {
            ++pos;
            continue;
        }
        const quint8 marker = u8(pos + 1);
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        const qsizetype length = (qsizetype(u8(pos + 2)) << 8) | u8(pos + 3);
        pos += 2 + length;
        if (marker != 0xDA)
            continue;
        qsizetype end = pos;
        while (end + 1 < b.size() &&
               !(u8(end) == 0xFF && u8(end + 1) != 0 && (u8(end + 1) < 0xD0 || u8(end + 1) > 0xD7)))
            ++end;
        if (end > pos)
            spans.emplace_back(pos, end);
        pos = end;
    }
    return spans;
}

int bench_jpeg_verdict_table(const QStringList &args)
{
    QString folder;
    int flips = 400;
    unsigned seed = 1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--flips") && i + 1 < args.size())
            flips = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--seed") && i + 1 < args.size())
            seed = args.at(++i).toUInt();
        else
            folder = args.at(i);
    }
    const QStringList files = jpegs_in(folder);
    if (files.isEmpty()) {
        std::fprintf(stderr, "jpeg-verdict-table: no JPEG in %s\n", qPrintable(folder));
        return 2;
    }
    const std::vector<int> thresholds = {1, 2, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 100, 128};
    std::map<int, int> padded_damaged, flipped_caught, flipped_caught_by_count;
    int padded = 0;
    int flipped = 0;
    int flipped_silent = 0;         // no warning at all: no threshold can see it
    std::vector<int> only_extraneous;  // skipped bytes where that was the only warning
    std::vector<int> padded_counts;

    std::vector<QByteArray> sources;
    for (const QString &path : files) {
        const QByteArray bytes = read_all(path);
        std::vector<Warning> w;
        if (!record_warnings(bytes, w) || damaged_at(true, w, 1, true))
            continue;  // not an intact picture to start from
        sources.push_back(bytes);
    }
    for (const QByteArray &bytes : sources) {
        const qsizetype eoi = bytes.lastIndexOf(QByteArray("\xFF\xD9", 2));
        for (int n = 1; n <= 64; ++n) {
            const QByteArray variant = bytes.left(eoi) + QByteArray(n, '\0') + bytes.mid(eoi);
            std::vector<Warning> w;
            const bool whole = record_warnings(variant, w);
            ++padded;
            int most = 0;
            for (const Warning &x : w)
                if (x.code == JWRN_EXTRANEOUS_DATA)
                    most = std::max(most, x.count);
            padded_counts.push_back(most);
            for (int t : thresholds)
                padded_damaged[t] += damaged_at(whole, w, t, true) ? 1 : 0;
        }
    }
    std::mt19937 random(seed);
    for (int k = 0; k < flips; ++k) {
        QByteArray variant = sources.at(std::size_t(k) % sources.size());
        const auto spans = scan_spans(variant);
        if (spans.empty())
            continue;
        qsizetype total = 0;
        for (const auto &s : spans)
            total += s.second - s.first;
        qsizetype at = -1;
        quint8 flipped_byte = 0;
        for (int tries = 0; tries < 100 && at < 0; ++tries) {
            qsizetype pick = qsizetype(random() % std::uint64_t(total));
            for (const auto &s : spans) {
                if (pick < s.second - s.first) {
                    pick += s.first;
                    break;
                }
                pick -= s.second - s.first;
            }
            const quint8 byte = quint8(variant[pick]);
            const quint8 flip = quint8(byte ^ (1u << (random() % 8)));
            if (byte == 0xFF || quint8(variant[pick - 1]) == 0xFF || flip == 0xFF)
                continue;
            at = pick;
            flipped_byte = flip;
        }
        if (at < 0)
            continue;
        variant[at] = char(flipped_byte);
        std::vector<Warning> w;
        const bool whole = record_warnings(variant, w);
        ++flipped;
        if (whole && w.empty())
            ++flipped_silent;
        if (whole && w.size() == 1 && w.front().code == JWRN_EXTRANEOUS_DATA)
            only_extraneous.push_back(w.front().count);
        for (int t : thresholds) {
            flipped_caught[t] += damaged_at(whole, w, t, true) ? 1 : 0;
            flipped_caught_by_count[t] += damaged_at(whole, w, t, false) ? 1 : 0;
        }
    }
    for (int t : thresholds)
        std::printf("%s\n", nlohmann::json{{"threshold", t},
                                           {"flipped", flipped},
                                           {"flipped_caught", flipped_caught[t]},
                                           {"flipped_caught_by_count_alone", flipped_caught_by_count[t]},
                                           {"padded", padded},
                                           {"padded_damaged", padded_damaged[t]}}
                                .dump()
                                .c_str());
    std::sort(only_extraneous.begin(), only_extraneous.end());
    std::printf("%s\n", nlohmann::json{{"sources", sources.size()},
                                       {"flipped_without_any_warning", flipped_silent},
                                       {"flipped_only_skipped_bytes", only_extraneous},
                                       {"padded_most_skipped", padded_counts.empty() ? 0 : *std::max_element(padded_counts.begin(), padded_counts.end())}}
                            .dump()
                            .c_str());
    return 0;
}

int bench_jpeg_verdict(const QStringList &args)
{
    QString folder;
    bool list = false;
    bool all = false;
    for (const QString &a : args) {
        if (a == QLatin1String("--list"))
            list = true;
        else if (a == QLatin1String("--all"))
            all = true;
        else
            folder = a;
    }
    const QStringList files = jpegs_in(folder);
    QElapsedTimer timer;
    timer.start();
    int damaged = 0;
    int warned = 0;
    for (const QString &path : files) {
        const QByteArray bytes = read_all(path);
        const QString walk = verify_image_structure_of(bytes);
        const bool bad = !walk.isEmpty() || check_jpeg_data(bytes) != JpegDataCheck::Intact;
        std::vector<Warning> w;
        const bool whole = record_warnings(bytes, w, true);
        const bool any = !whole || !w.empty();
        damaged += bad ? 1 : 0;
        warned += any ? 1 : 0;
        if (all || (list && (bad || any))) {
            nlohmann::json codes = nlohmann::json::array();
            for (const Warning &x : w)
                codes.push_back({x.code, x.count, x.marker});
            std::printf("%s\n", nlohmann::json{{"path", path.toStdString()},
                                               {"damaged", bad},
                                               {"walk", walk.toStdString()},
                                               {"read_whole", whole},
                                               {"warnings", codes}}
                                    .dump()
                                    .c_str());
        }
    }
    std::printf("%s\n", nlohmann::json{{"files", files.size()},
                                       {"damaged", damaged},
                                       {"any_warning", warned},
                                       {"seconds", double(timer.elapsed()) / 1000.0}}
                            .dump()
                            .c_str());
    return 0;
}

}  // namespace

}  // namespace tidyfold::bench

TIDYFOLD_BENCH("jpeg-verdict-table", "DIR [--flips N] [--seed S]", tidyfold::bench::bench_jpeg_verdict_table);
TIDYFOLD_BENCH("jpeg-verdict", "DIR [--list|--all]", tidyfold::bench::bench_jpeg_verdict);
