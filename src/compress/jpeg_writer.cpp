#include "compress/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tidyfold {

namespace {

const QByteArray XMP_IDENTIFIER = QByteArray("http://ns.adobe.com/xap/1.0/", 29);  // with its zero byte
constexpr qsizetype MAX_SEGMENT = 65533;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}

struct Raw {
    const unsigned char *pixels;
    int width, height, bands;
    int quality;
    bool progressive, subsample_422;
    bool has_dpi;
    int dpi_x, dpi_y;
    const unsigned char *exif;
    size_t exif_size;
    const unsigned char *xmp;
    size_t xmp_size;
    const unsigned char *icc;
    size_t icc_size;
};

// Plain C-style: no object with a destructor lives in this frame across the
// setjmp, so the error jump skips nothing that needs unwinding.
bool encode(const Raw &in, unsigned char **out, unsigned long *out_size, char *message)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.emit_message = on_message;
    *out = nullptr;
    *out_size = 0;
    if (setjmp(err.jump)) {
        std::strncpy(message, err.message, JMSG_LENGTH_MAX - 1);
        message[JMSG_LENGTH_MAX - 1] = '\0';
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = JDIMENSION(in.width);
    cinfo.image_height = JDIMENSION(in.height);
    cinfo.input_components = in.bands;
    cinfo.in_color_space = in.bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, in.quality, TRUE);
    cinfo.optimize_coding = TRUE;
    if (in.bands == 3 && in.subsample_422) {
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 1;
        for (int c = 1; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    if (in.has_dpi) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(in.dpi_x);
        cinfo.Y_density = UINT16(in.dpi_y);
    }
    if (in.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (in.exif_size)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, in.exif, unsigned(in.exif_size));
    if (in.xmp_size)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, in.xmp, unsigned(in.xmp_size));
    if (in.icc_size)
        jpeg_write_icc_profile(&cinfo, in.icc, unsigned(in.icc_size));
    const size_t stride = size_t(in.width) * size_t(in.bands);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(in.pixels + size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

QByteArray _write_jpeg(const unsigned char *pixels, int width, int height, int bands, const JpegWriteOptions &options)
{
    if (!pixels || width <= 0 || height <= 0 || (bands != 1 && bands != 3))
        throw std::runtime_error("unsupported pixel layout for JPEG");
    if (options.quality < 1 || options.quality > 100)
        throw std::runtime_error("JPEG quality out of range");
    const QByteArray xmp = options.xmp.isEmpty() ? QByteArray() : XMP_IDENTIFIER + options.xmp;
    if (options.exif.size() > MAX_SEGMENT || xmp.size() > MAX_SEGMENT)
        throw std::runtime_error("metadata too large for a JPEG segment");
    Raw in{pixels, width, height, bands, options.quality, options.progressive, options.subsample_422,
           options.dpi.has_value(), options.dpi ? options.dpi->first : 0, options.dpi ? options.dpi->second : 0,
           reinterpret_cast<const unsigned char *>(options.exif.constData()), size_t(options.exif.size()),
           reinterpret_cast<const unsigned char *>(xmp.constData()), size_t(xmp.size()),
           reinterpret_cast<const unsigned char *>(options.icc.constData()), size_t(options.icc.size())};
    unsigned char *out = nullptr;
    unsigned long out_size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    if (!encode(in, &out, &out_size, message))
        throw std::runtime_error(std::string("JPEG encoding failed: ") + message);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(out_size));
    std::free(out);
    return bytes;
}

}  // namespace tidyfold
