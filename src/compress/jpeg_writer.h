#pragma once
// A JPEG encoder fed row by row, as a decoder hands its rows over, so that a
// re-encode never holds the decoded picture whole. It is set up as the image
// library's JPEG encoder sets up the same JPEG library (the library's defaults,
// the quality with baseline tables, optimised Huffman tables, its simple
// progression), and writes the metadata segments as that encoder does, so
// that both make the same bytes; and it does what that encoder cannot:
// 4:2:2 chroma subsampling.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace tidyfold {

// How the chroma of a colour picture is sampled.
enum class JpegChroma {
    Quarter,  // 4:2:0, the JPEG library's default
    Half,     // 4:2:2: two luma samples across per chroma sample, full height
    Full,     // 4:4:4: no chroma subsampling
};

struct JpegWriteOptions {
    int quality = 80;                             // 1..100
    bool progressive = true;
    JpegChroma chroma = JpegChroma::Quarter;      // colour pictures only
    // Metadata segments, each written when not empty, in this order right
    // after the start of the image. No JFIF header and no EXIF block are
    // written: the source's own are put in afterwards (_with_source_exif).
    // A block too large for one segment fails the encoding.
    QByteArray xmp;                               // XMP packet (its identifier is put before it)
    QByteArray iptc;                              // APP13 payload, as read from a file
    QByteArray icc;                               // colour profile, in as many APP2 segments as it needs
};

// One encoding. start() before the first row, then every row from top to
// bottom, then finish(). start() and write_row() allocate nothing of their
// own, never throw and let no error of the JPEG library unwind: each says
// whether it worked, so that they can be called from a decoder's callbacks.
// After a failure the rest does nothing and finish() gives nothing; error()
// says what went wrong.
class JpegRowWriter {
public:
    JpegRowWriter();
    ~JpegRowWriter();
    JpegRowWriter(const JpegRowWriter &) = delete;
    JpegRowWriter &operator=(const JpegRowWriter &) = delete;

    // 8-bit grey (bands 1) or RGB (bands 3) rows of `width` pixels.
    bool start(int width, int height, int bands, const JpegWriteOptions &options);
    bool write_row(const unsigned char *row);
    // The encoded file once every row was written; nothing otherwise.
    std::optional<QByteArray> finish();
    QString error() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tidyfold
