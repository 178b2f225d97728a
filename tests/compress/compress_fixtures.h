#pragma once
// Images made by code for the compression tests: a noisy picture (so that
// encoders have something to do) with an EXIF block, an ICC profile, a
// resolution and, for PNG, text chunks; and readers that look at the results
// through Exiv2 and the image library rather than through the code under test.
#include "compress/png_chunks.h"
#include "support/jpeg_fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <vector>
#include <vips/vips8>

namespace tidyfold::testing {

inline void ensure_compress_fixture_library()
{
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("tidyfold-tests"); });
}

// The image library's built-in sRGB profile, as bytes.
inline QByteArray srgb_profile()
{
    ensure_compress_fixture_library();
    VipsBlob *blob = nullptr;
    if (vips_profile_load("srgb", &blob, nullptr) != 0)
        return {};
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// An EXIF block ("Exif\0\0" and a TIFF block) with DateTimeOriginal, built by Exiv2.
inline QByteArray exif_with_date(const std::string &date_time_original)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "TidyCam";
    exif["Exif.Photo.DateTimeOriginal"] = date_time_original;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
}

// A JPEG in a layout the image library's encoder does not write, made by
// the JPEG library itself (libjpeg_picture), with the metadata a camera or an
// editor leaves.
struct LayoutJpeg {
    int width = 301;
    int height = 203;
    int components = 3;        // 1 grey, 3 color
    int h_samp = 2;            // the luma's sampling (chroma 1x1)
    int v_samp = 2;
    bool rgb = false;          // stored as RGB with an Adobe marker, not YCbCr
    bool progressive = false;
    int restart_rows = 0;
    bool metadata = true;      // EXIF (orientation, date), XMP, ICC profile, JFIF density
};

inline QByteArray layout_jpeg(const LayoutJpeg &f)
{
    LibjpegPicture picture;
    picture.width = f.width;
    picture.height = f.height;
    picture.components = f.components;
    picture.h_samp = f.h_samp;
    picture.v_samp = f.v_samp;
    picture.rgb = f.rgb;
    picture.progressive = f.progressive;
    picture.restart_rows = f.restart_rows;
    if (f.metadata) {
        picture.density_unit = 1;
        picture.x_density = 240;
        picture.y_density = 180;
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "TidyCam";
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Photo.DateTimeOriginal"] = "2022:03:04 05:06:07";
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        picture.markers.append({JPEG_APP0 + 1, QByteArray("Exif\0\0", 6) +
                                                   QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()))});
        picture.markers.append({JPEG_APP0 + 1,
                                QByteArray("http://ns.adobe.com/xap/1.0/", 29) +
                                    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
                                    "22-rdf-syntax-ns#'/></x:xmpmeta>"});
        if (f.components == 3)
            picture.icc = srgb_profile();
    }
    return libjpeg_picture(picture);
}

struct FixtureImage {
    int width = 320;
    int height = 240;
    int bands = 3;           // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    bool sixteen_bit = false;
    bool translucent = false;  // with alpha bands: some pixels not opaque
    double noise = 40;       // amplitude of the pixel noise
    std::string exif_date;   // empty: no EXIF
    bool icc = true;
    double dpi = 300;        // 0: leave the library's default
};

// The picture as an image-library image.
inline vips::VImage fixture_pixels(const FixtureImage &f)
{
    ensure_compress_fixture_library();
    using vips::VImage;
    VImage x = VImage::xyz(f.width, f.height);
    VImage base = (x.extract_band(0) * (200.0 / f.width) + x.extract_band(1) * (50.0 / f.height));
    VImage noise = VImage::gaussnoise(f.width, f.height, VImage::option()->set("sigma", f.noise)->set("mean", 0.0));
    VImage grey = (base + noise).cast(VIPS_FORMAT_UCHAR);
    VImage img = grey;
    if (f.bands >= 3)
        img = VImage::bandjoin(
            std::vector<VImage>{grey, (grey * 0.5 + 60).cast(VIPS_FORMAT_UCHAR), (255 - grey).cast(VIPS_FORMAT_UCHAR)});
    if (f.bands == 2 || f.bands == 4) {
        VImage alpha = f.translucent ? (x.extract_band(0) > f.width / 2).ifthenelse(255, 100).cast(VIPS_FORMAT_UCHAR)
                                     : (grey * 0 + 255).cast(VIPS_FORMAT_UCHAR);
        img = img.bandjoin(alpha);
    }
    img = img.copy(VImage::option()->set("interpretation", f.bands >= 3 ? VIPS_INTERPRETATION_sRGB
                                                                           : VIPS_INTERPRETATION_B_W));
    if (f.sixteen_bit) {
        img = (img.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT);
        img = img.copy(VImage::option()->set("interpretation", f.bands >= 3 ? VIPS_INTERPRETATION_RGB16
                                                                               : VIPS_INTERPRETATION_GREY16));
    }
    img = img.copy();
    if (!f.exif_date.empty()) {
        const QByteArray exif = exif_with_date(f.exif_date);
        vips_image_set_blob_copy(img.get_image(), VIPS_META_EXIF_NAME, exif.constData(), size_t(exif.size()));
    }
    if (f.icc && f.bands >= 3) {
        const QByteArray icc = srgb_profile();
        vips_image_set_blob_copy(img.get_image(), VIPS_META_ICC_NAME, icc.constData(), size_t(icc.size()));
    }
    if (f.dpi > 0)
        img = img.copy(VImage::option()->set("xres", f.dpi / 25.4)->set("yres", f.dpi / 25.4));
    return img;
}

// Writes the picture in the format of the extension, at a high quality so that
// the default settings make it smaller. Returns success.
inline bool write_fixture(const QString &path, const FixtureImage &f = {})
{
    try {
        const vips::VImage img = fixture_pixels(f);
        const QByteArray native = QFile::encodeName(path);
        const QString lower = path.toLower();
        if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
            img.jpegsave(native.constData(), vips::VImage::option()->set("Q", 97));
        else if (lower.endsWith(QLatin1String(".webp")))
            img.webpsave(native.constData(), vips::VImage::option()->set("Q", 95));
        else  // stored without compression, so any encoder does better
            img.pngsave(native.constData(), vips::VImage::option()->set("compression", 0));
        return true;
    } catch (const vips::VError &) {
        return false;
    }
}

// Adds chunks right after IHDR of a PNG file.
inline bool add_png_chunks(const QString &path, const QList<png::Chunk> &chunks)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto parsed = png::parse_chunks(file.readAll());
    file.close();
    if (!parsed)
        return false;
    QList<png::Chunk> out{parsed->first()};
    out.append(chunks);
    out.append(parsed->mid(1));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(png::write_chunks(out)) > 0;
}

inline QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What Exiv2 reads from a file.
struct ExivView {
    bool ok = false;
    std::string date_time_original;
    QByteArray icc;
    int width = 0;
    int height = 0;
};

inline ExivView read_with_exiv2(const QString &path)
{
    ExivView view;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        if (it != image->exifData().end())
            view.date_time_original = it->toString();
        if (image->iccProfileDefined())
            view.icc = QByteArray(reinterpret_cast<const char *>(image->iccProfile()->pData_),
                                  qsizetype(image->iccProfile()->size_));
        view.width = image->pixelWidth();
        view.height = image->pixelHeight();
        view.ok = true;
    } catch (const Exiv2::AnyError &) {
    }
    return view;
}

// Decodes a file fully with the image library; nothing when it cannot.
inline std::optional<vips::VImage> decode_fully(const QString &path)
{
    ensure_compress_fixture_library();
    try {
        vips::VImage img = vips::VImage::new_from_file(
            QFile::encodeName(path).constData(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        img = img.copy_memory();
        return img;
    } catch (const vips::VError &) {
        return std::nullopt;
    }
}

}  // namespace tidyfold::testing
