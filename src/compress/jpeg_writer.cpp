/*
 * Encodes a picture to JPEG in memory, one row at a time, through libjpeg's C interface. A caller
 * goes through start, one write_row per picture row, then finish, which hands back the encoded
 * bytes. The codec's state, the error text and the growing output block live together in one
 * State, so they outlast each call. A libjpeg error jumps back into the small function that made
 * the library call, which returns false; the public method then marks the State failed, and later
 * calls are refused.
 */
#include "compress/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace tidyfold {

namespace {

const QByteArray XMP_IDENTIFIER = QByteArray("http://ns.adobe.com/xap/1.0/", 29);  // with its zero byte

// The library's own struct must stay the first member: the library holds a pointer to it, which
// on_error casts back to the whole.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The library requires its error handler not to return, so this saves the text and jumps to
// whichever setjmp was armed last.
void on_error(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages, which the library would otherwise print or count.
void on_message(j_common_ptr, int) {}

// The encoded bytes, in one block that grows by doubling. Plain memory: the
// JPEG library calls in here, and nothing may throw through it.
struct Destination {
    // Must stay first, as the callbacks cast the library's pointer to it back to Destination.
    jpeg_destination_mgr pub;
    unsigned char *data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;  // bytes handed back by the library
};

constexpr std::size_t FIRST_BLOCK = std::size_t(256) << 10;

void destination_init(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    dest->data = static_cast<unsigned char *>(std::malloc(FIRST_BLOCK));
    if (!dest->data)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->capacity = FIRST_BLOCK;
    dest->used = 0;
    dest->pub.next_output_byte = dest->data;
    dest->pub.free_in_buffer = dest->capacity;
}

// The library ignores its own position counters here, so the full capacity counts as used. The
// first growth goes from 262144 to 524288 bytes, and writing resumes at offset 262144 with 262144
// bytes free.
boolean destination_empty(j_compress_ptr cinfo)
{
    // Called when the whole block is full.
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    dest->used = dest->capacity;
    auto *grown = static_cast<unsigned char *>(std::realloc(dest->data, dest->capacity * 2));
    // A failed realloc leaves the old block in dest->data, where State's destructor frees it.
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest->data = grown;
    dest->capacity *= 2;
    dest->pub.next_output_byte = dest->data + dest->used;
    dest->pub.free_in_buffer = dest->capacity - dest->used;
    return TRUE;
}

void destination_term(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    dest->used = dest->capacity - dest->pub.free_in_buffer;
}

}  // namespace

struct JpegRowWriter::State {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest;
    bool created = false;
    bool started = false;
    bool finished = false;
    bool failed = false;

    ~State()
    {
        // The library can only be destroyed once it was created; a start refused for its arguments
        // never gets that far.
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(dest.data);
    }

    // Without a message, keeps the text on_error formatted before its jump; the general text fills
    // in only when there is none.
    void fail(const char *message = nullptr)
    {
        failed = true;
        if (message)
            std::strncpy(err.message, message, JMSG_LENGTH_MAX - 1);
        if (err.message[0] == '\0')
            std::strncpy(err.message, "JPEG encoding failed", JMSG_LENGTH_MAX - 1);
    }
};

namespace {

struct Segments {
    const char *xmp;
    unsigned xmp_size;
    const unsigned char *iptc;
    unsigned iptc_size;
    const unsigned char *icc;
    unsigned icc_size;
};

// A segment of `size` bytes made of a prefix and a block, written without
// putting them together first.
void write_segment(jpeg_compress_struct *cinfo, int marker, const QByteArray &prefix, const char *data,
                   unsigned size)
{
    jpeg_write_m_header(cinfo, marker, unsigned(prefix.size()) + size);
    for (const char byte : prefix)
        jpeg_write_m_byte(cinfo, static_cast<unsigned char>(byte));
    for (unsigned k = 0; k < size; ++k)
        jpeg_write_m_byte(cinfo, static_cast<unsigned char>(data[k]));
}

// Plain C-style from here: no object with a destructor lives in a frame
// across its setjmp, so an error's jump skips nothing that needs unwinding,
// and it never leaves the frame that set it.
bool start_compress(jpeg_compress_struct *cinfo, ErrorManager *err, int width, int height, int bands,
                    const JpegWriteOptions &options, const Segments &segments)
{
    // Each function that calls the library arms the jump anew, since a jump into a frame that has
    // returned is undefined.
    if (setjmp(err->jump))
        return false;
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    cinfo->input_components = bands;
    cinfo->in_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo);
    // Huffman tables fitted to the picture need a full pass over it first, so the library holds
    // the coefficients and writes the scan data in jpeg_finish_compress.
    cinfo->optimize_coding = TRUE;
    // TRUE caps the quantization steps at 255, as baseline JPEG requires.
    jpeg_set_quality(cinfo, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(cinfo);
    // The defaults already sample luma 2x2 against chroma, which is Quarter. Half makes it 2x1,
    // and any other choice 1x1. A grey picture has no chroma components to set.
    if (bands == 3 && options.chroma != JpegChroma::Quarter) {
        cinfo->comp_info[0].h_samp_factor = options.chroma == JpegChroma::Half ? 2 : 1;
        cinfo->comp_info[0].v_samp_factor = 1;
        for (int c = 1; c < 3; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    }
    cinfo->write_JFIF_header = FALSE;
    // Allocates the first output block through destination_init. Metadata markers must come after
    // this call and before the first row.
    jpeg_start_compress(cinfo, TRUE);
    // A block too large for its segment stops the encoding.
    if (segments.xmp_size)
        write_segment(cinfo, JPEG_APP0 + 1, XMP_IDENTIFIER, segments.xmp, segments.xmp_size);
    if (segments.iptc_size)
        jpeg_write_marker(cinfo, JPEG_APP0 + 13, segments.iptc, segments.iptc_size);
    // The library splits a profile over several segments when one cannot hold it.
    if (segments.icc_size)
        jpeg_write_icc_profile(cinfo, segments.icc, segments.icc_size);
    return true;
}

bool write_one_row(jpeg_compress_struct *cinfo, ErrorManager *err, const unsigned char *row)
{
    if (setjmp(err->jump))
        return false;
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    // The count is 1 unless the destination suspends, which destination_empty never asks for.
    return jpeg_write_scanlines(cinfo, rows, 1) == 1;
}

bool finish_compress(jpeg_compress_struct *cinfo, ErrorManager *err)
{
    if (setjmp(err->jump))
        return false;
    // Flushes the remaining output and calls destination_term, which sets the final size.
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

JpegRowWriter::JpegRowWriter() : m_state(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State.
JpegRowWriter::~JpegRowWriter() = default;

bool JpegRowWriter::start(int width, int height, int bands, const JpegWriteOptions &options)
{
    State &s = *m_state;
    if (s.failed || s.started)
        return false;
    // Cleared so that fail() can tell whether the library left a text.
    s.err.message[0] = '\0';
    if (width <= 0 || height <= 0 || (bands != 1 && bands != 3) || options.quality < 1 || options.quality > 100) {
        s.fail("unsupported picture for JPEG");
        return false;
    }
    // Borrowed pointers into options, used only until start_compress returns.
    const Segments segments{options.xmp.constData(), unsigned(options.xmp.size()),
                            reinterpret_cast<const unsigned char *>(options.iptc.constData()),
                            unsigned(options.iptc.size()),
                            reinterpret_cast<const unsigned char *>(options.icc.constData()),
                            unsigned(options.icc.size())};

    // The error handler must be in place before jpeg_create_compress, which keeps it but zeroes
    // the rest of the struct; the destination is therefore set afterwards.
    s.cinfo.err = jpeg_std_error(&s.err.base);
    s.err.base.error_exit = on_error;
    s.err.base.emit_message = on_message;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.dest.pub.init_destination = destination_init;
    s.dest.pub.empty_output_buffer = destination_empty;
    s.dest.pub.term_destination = destination_term;
    s.cinfo.dest = &s.dest.pub;
    s.started = true;
    if (!start_compress(&s.cinfo, &s.err, width, height, bands, options, segments)) {
        s.fail();
        return false;
    }
    return true;
}

bool JpegRowWriter::write_row(const unsigned char *row)
{
    State &s = *m_state;
    if (s.failed || !s.started || s.finished)
        return false;
    // The library only warns about surplus rows, and on_message drops warnings. With a height of
    // 2, the third call fails here.
    if (s.cinfo.next_scanline >= s.cinfo.image_height) {
        s.fail("more rows than the picture holds");
        return false;
    }
    if (!write_one_row(&s.cinfo, &s.err, row)) {
        s.fail();
        return false;
    }
    return true;
}

std::optional<QByteArray> JpegRowWriter::finish()
{
    State &s = *m_state;
    // A second finish returns nothing but does not mark a failure, so error() stays empty.
    if (s.failed || !s.started || s.finished)
        return std::nullopt;
    if (s.cinfo.next_scanline < s.cinfo.image_height) {
        s.fail("fewer rows than the picture holds");
        return std::nullopt;
    }
    if (!finish_compress(&s.cinfo, &s.err)) {
        s.fail();
        return std::nullopt;
    }
    s.finished = true;
    // Copies the bytes; the State keeps its own block until it is destroyed.
    return QByteArray(reinterpret_cast<const char *>(s.dest.data), qsizetype(s.dest.used));
}

QString JpegRowWriter::error() const
{
    return m_state->failed ? QString::fromLocal8Bit(m_state->err.message) : QString();
}

}  // namespace tidyfold
