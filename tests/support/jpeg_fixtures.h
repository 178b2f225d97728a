#pragma once
// JPEGs written by the JPEG library itself, in layouts and codings the image
// library's encoder does not write, and plain decodes by the JPEG library for
// tests that need the decoder's own view of a file.
#include <QByteArray>
#include <QList>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace tidyfold::testing {

struct LibjpegPicture {
    int width = 301;
    int height = 203;
    int components = 3;  // 1 grey, 3 colour, 4 CMYK (with its Adobe marker)
    int h_samp = 2;      // colour: the first component's sampling (the others 1x1)
    int v_samp = 2;
    bool rgb = false;    // colour stored as RGB with an Adobe marker, not YCbCr
    bool progressive = false;
    bool arithmetic = false;
    int restart_rows = 0;
    int quality = 98;
    bool noise = true;   // noise over the ramps and edges
    // JFIF density: unit (0 none, 1 dots per inch), x, y.
    int density_unit = 0;
    int x_density = 1;
    int y_density = 1;
    QList<std::pair<int, QByteArray>> markers;  // segments (marker code, payload) after the JFIF header
    QByteArray icc;                              // an ICC profile to embed
};

// Ramps, sharp edges and (unless turned off) noise, so that any difference
// in decoding shows.
inline QByteArray libjpeg_picture(const LibjpegPicture &f)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = JDIMENSION(f.width);
    cinfo.image_height = JDIMENSION(f.height);
    cinfo.input_components = f.components;
    cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    if (f.rgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (f.components == 3) {
        cinfo.comp_info[0].h_samp_factor = f.h_samp;
        cinfo.comp_info[0].v_samp_factor = f.v_samp;
    }
    cinfo.restart_in_rows = f.restart_rows;
    cinfo.arith_code = f.arithmetic ? TRUE : FALSE;
    if (f.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.density_unit = UINT8(f.density_unit);
    cinfo.X_density = UINT16(f.x_density);
    cinfo.Y_density = UINT16(f.y_density);
    jpeg_start_compress(&cinfo, TRUE);
    for (const auto &[code, payload] : f.markers)
        jpeg_write_marker(&cinfo, code, reinterpret_cast<const JOCTET *>(payload.constData()), unsigned(payload.size()));
    if (!f.icc.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET *>(f.icc.constData()), unsigned(f.icc.size()));
    std::vector<JSAMPLE> row(std::size_t(f.width) * std::size_t(f.components));
    unsigned noise = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < f.components; ++c) {
                const int base = c == 0 ? (x * 7 + y * 3) % 256 : c == 1 ? ((x / 5 + y / 3) % 2) * 200 + 20 : (x * y) % 251;
                int jitter = 0;
                if (f.noise) {
                    noise = noise * 1103515245u + 12345u;
                    jitter = int((noise >> 16) % 41) - 20;
                }
                row[std::size_t(x * f.components + c)] = JSAMPLE(std::clamp(base + jitter, 0, 255));
            }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(out_size));
    std::free(out);
    return bytes;
}

// A JPEG library decode at full size in the file's own colours, with every
// warning the decoder gave: (message code, its first number).
struct LibjpegDecode {
    bool ok = false;  // no error
    QByteArray pixels;
    std::vector<std::pair<int, int>> warnings;
};

namespace detail {
struct DecodeErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    LibjpegDecode *result;
    FILE *file;
};
inline void decode_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<DecodeErrors *>(cinfo->err)->jump, 1); }
inline void decode_message(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<DecodeErrors *>(cinfo->err);
    if (level < 0)
        err->result->warnings.emplace_back(err->base.msg_code, err->base.msg_parm.i[0]);
}
// C-style: nothing with a destructor lives across the setjmp.
inline void decode_into(const QByteArray *jpeg, LibjpegDecode *result)
{
    jpeg_decompress_struct cinfo;
    DecodeErrors err;
    err.result = result;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = decode_error;
    err.base.emit_message = decode_message;
    err.file = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (err.file)
            std::fclose(err.file);
        result->ok = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    // Through the library's own file reader, in its chunks, as its tools read.
    err.file = fmemopen(const_cast<char *>(jpeg->constData()), std::size_t(jpeg->size()), "rb");
    jpeg_stdio_src(&cinfo, err.file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.jpeg_color_space;
    jpeg_start_decompress(&cinfo);
    const qsizetype stride = qsizetype(cinfo.output_width) * cinfo.output_components;
    result->pixels.resize(stride * qsizetype(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(result->pixels.data() + stride * qsizetype(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(err.file);
    result->ok = true;
}
}  // namespace detail

inline LibjpegDecode libjpeg_decode(const QByteArray &jpeg)
{
    LibjpegDecode result;
    detail::decode_into(&jpeg, &result);
    return result;
}

// The entropy-coded data of a JPEG's last scan: [start, end of data).
inline std::pair<qsizetype, qsizetype> last_scan_data(const QByteArray &jpeg)
{
    const auto u8 = [&](qsizetype at) { return quint8(jpeg[at]); };
    const qsizetype sos = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype start = sos + 2 + ((qsizetype(u8(sos + 2)) << 8) | u8(sos + 3));
    qsizetype end = start;
    while (end + 1 < jpeg.size() && !(u8(end) == 0xFF && u8(end + 1) != 0 && (u8(end + 1) < 0xD0 || u8(end + 1) > 0xD7)))
        ++end;
    return {start, end};
}

// The JPEG with one bit of its last scan's data flipped (no 0xFF byte made
// or lost), as near the end of the data as can be, such that the JPEG library decodes
// changed pixels and warns of exactly `skipped` bytes skipped before the
// marker after the scan, and of nothing else: the decoder lost its place in
// the data and left its last bytes unused. Empty when no flip does that.
inline QByteArray jpeg_with_flip_skipping(const QByteArray &jpeg, int skipped)
{
    const LibjpegDecode intact = libjpeg_decode(jpeg);
    const auto [start, end] = last_scan_data(jpeg);
    for (qsizetype at = end - 1; at > start; --at) {
        if (quint8(jpeg[at]) == 0xFF || quint8(jpeg[at - 1]) == 0xFF)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray flipped = jpeg;
            flipped[at] = char(quint8(jpeg[at]) ^ (1u << bit));
            if (quint8(flipped[at]) == 0xFF)
                continue;
            const LibjpegDecode decoded = libjpeg_decode(flipped);
            if (decoded.ok && decoded.pixels != intact.pixels && decoded.warnings.size() == 1 &&
                decoded.warnings.front() == std::pair<int, int>(JWRN_EXTRANEOUS_DATA, skipped))
                return flipped;
        }
    }
    return {};
}

// The JPEG with `pad` put in before every `every`-th restart marker of its
// scans (the first, the every+1-th...), as some tools write them.
inline QByteArray jpeg_with_padding_before_restarts(const QByteArray &jpeg, const QByteArray &pad, int every = 1)
{
    const auto [start, end] = last_scan_data(jpeg);
    QByteArray out = jpeg.left(start);
    int restarts = 0;
    for (qsizetype at = start; at < end; ++at) {
        const bool restart = quint8(jpeg[at]) == 0xFF && quint8(jpeg[at + 1]) >= 0xD0 && quint8(jpeg[at + 1]) <= 0xD7;
        if (restart && restarts++ % every == 0)
            out += pad;
        out += jpeg[at];
    }
    return out + jpeg.mid(end);
}

}  // namespace tidyfold::testing
