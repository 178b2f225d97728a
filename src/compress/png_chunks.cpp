/*
 * Takes a PNG byte stream apart into chunks, puts one together again, and converts between text
 * chunks and their entries. parse_chunks and write_chunks are the two ends; between them lies a
 * plain list, in which replace_ancillary_chunks swaps the metadata. encode_palette_png builds its
 * list from scratch, with the pixels compressed by zlib_deflate. Malformed chunks and streams give
 * an empty optional when read, while arguments that cannot be written and failed encodings throw.
 */
#include "compress/png_chunks.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <stdexcept>
#include <zlib.h>

namespace tidyfold::png {

namespace {

// Built once, at the first call. Each entry is one byte value run through eight shifts: for 128,
// seven shifts leave 1 and the eighth gives 0xEDB88320.
const std::array<quint32, 256> &crc_table()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Leaves the inversion at the start and end to crc32_of, which can so run type and data through in
// two calls as one stretch of bytes.
quint32 crc_update(quint32 crc, const QByteArray &bytes)
{
    const auto &table = crc_table();
    for (const char ch : bytes)
        crc = table[(crc ^ static_cast<quint8>(ch)) & 0xFF] ^ (crc >> 8);
    return crc;
}

quint32 read_u32(const char *p)
{
    // Big-endian. The quint8 casts matter where char is signed: without them a byte of 0xFF would
    // widen to 0xFFFFFFFF and fill the higher bytes.
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8)
           | quint32(quint8(p[3]));
}

void append_u32(QByteArray &out, quint32 v)
{
    out.append(char((v >> 24) & 0xFF));
    out.append(char((v >> 16) & 0xFF));
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

bool is_latin1(const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() > 0xFF)
            return false;
    }
    return true;
}

std::optional<QString> decode_utf8_strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in the conversion to QString, so hasError() can be asked only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

quint32 crc32_of(const QByteArray &type, const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    crc = crc_update(crc, type);
    crc = crc_update(crc, data);
    return crc ^ 0xFFFFFFFFu;
}

std::optional<QList<Chunk>> parse_chunks(const QByteArray &png)
{
    if (!png.startsWith(SIGNATURE))
        return std::nullopt;
    QList<Chunk> chunks;
    qsizetype pos = SIGNATURE.size();
    while (true) {
        // Length, type and CRC take 12 bytes even in an empty chunk. A stream that stops before
        // IEND ends here too.
        if (png.size() - pos < 12)
            return std::nullopt;
        const quint32 length = read_u32(png.constData() + pos);
        // Compared with what is left rather than added to pos, so that a huge length cannot
        // overflow: with 20 bytes left, at most 8 may be data.
        if (length > 0x7FFFFFFFu || qsizetype(length) > png.size() - pos - 12)
            return std::nullopt;
        Chunk chunk;
        chunk.type = png.mid(pos + 4, 4);
        chunk.data = png.mid(pos + 8, length);
        pos += 12 + qsizetype(length);
        // Read before the chunk is moved into the list. Bytes after IEND are ignored.
        const bool end = chunk.type == "IEND";
        chunks.append(std::move(chunk));
        if (end)
            return chunks;
    }
}

QByteArray write_chunks(const QList<Chunk> &chunks)
{
    QByteArray out = SIGNATURE;
    for (const Chunk &chunk : chunks) {
        append_u32(out, quint32(chunk.data.size()));
        out.append(chunk.type);
        out.append(chunk.data);
        append_u32(out, crc32_of(chunk.type, chunk.data));
    }
    return out;
}

std::optional<QByteArray> zlib_inflate(const QByteArray &data, qsizetype max_size)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        out.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
        // The size is checked after each block, so out grows at most 64 KiB past max_size before
        // it is given up. Input used up with room left in the buffer means a cut-off stream; with
        // a full buffer there may be more output to fetch, so the loop goes on.
        if (out.size() > max_size || (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            inflateEnd(&stream);
            return std::nullopt;
        }
    }
    inflateEnd(&stream);
    return out;
}

QByteArray zlib_deflate(const QByteArray &data, int level)
{
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK)
        throw std::runtime_error("zlib deflateInit failed");
    QByteArray out;
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can complete the
    // stream; any result but Z_STREAM_END is therefore an error.
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("zlib deflate failed");
    out.resize(written);
    return out;
}

std::optional<TextChunk> decode_text_chunk(const Chunk &chunk)
{
    const qsizetype nul = chunk.data.indexOf('\0');
    // Refuses both a missing terminator (-1) and an empty keyword (0).
    if (nul < 1)
        return std::nullopt;
    TextChunk text;
    text.keyword = chunk.data.left(nul);
    if (chunk.type == "tEXt") {
        text.text = QString::fromLatin1(chunk.data.mid(nul + 1));
        return text;
    }
    if (chunk.type == "zTXt") {
        if (chunk.data.size() < nul + 2 || chunk.data[nul + 1] != '\0')
            return std::nullopt;
        const auto inflated = zlib_inflate(chunk.data.mid(nul + 2));
        if (!inflated)
            return std::nullopt;
        text.text = QString::fromLatin1(*inflated);
        return text;
    }
    if (chunk.type == "iTXt") {
        if (chunk.data.size() < nul + 3)
            return std::nullopt;
        // With the keyword "Title" the terminator is at 5, the compressed flag at 6, the method at
        // 7, and the language tag starts at 8. The method matters only when the flag is set.
        const bool compressed = chunk.data[nul + 1] != '\0';
        if (compressed && chunk.data[nul + 2] != '\0')
            return std::nullopt;
        const qsizetype lang_start = nul + 3;
        const qsizetype lang_end = chunk.data.indexOf('\0', lang_start);
        if (lang_end < 0)
            return std::nullopt;
        const qsizetype tkey_end = chunk.data.indexOf('\0', lang_end + 1);
        if (tkey_end < 0)
            return std::nullopt;
        text.international = true;
        text.language = chunk.data.mid(lang_start, lang_end - lang_start);
        const auto tkey = decode_utf8_strict(chunk.data.mid(lang_end + 1, tkey_end - lang_end - 1));
        QByteArray body = chunk.data.mid(tkey_end + 1);
        if (compressed) {
            const auto inflated = zlib_inflate(body);
            if (!inflated)
                return std::nullopt;
            body = *inflated;
        }
        const auto value = decode_utf8_strict(body);
        if (!tkey || !value)
            return std::nullopt;
        text.translated_keyword = *tkey;
        text.text = *value;
        return text;
    }
    return std::nullopt;
}

Chunk encode_text_chunk(const TextChunk &text)
{
    if (text.keyword.isEmpty() || text.keyword.size() > 79 || text.keyword.contains('\0'))
        throw std::invalid_argument("invalid PNG text keyword");
    Chunk chunk;
    // An entry decoded from zTXt is not international either, so it comes out as uncompressed
    // tEXt.
    if (!text.international && is_latin1(text.text)) {
        chunk.type = "tEXt";
        chunk.data = text.keyword + QByteArray(1, '\0') + text.text.toLatin1();
        return chunk;
    }
    // A NUL inside the tag would end the field early and shift the ones after it.
    if (text.language.contains('\0'))
        throw std::invalid_argument("invalid PNG text language tag");
    chunk.type = "iTXt";
    chunk.data = text.keyword;
    chunk.data.append('\0');
    chunk.data.append('\0');  // not compressed
    chunk.data.append('\0');  // compression method
    chunk.data.append(text.language);
    chunk.data.append('\0');
    chunk.data.append(text.translated_keyword.toUtf8());
    chunk.data.append('\0');
    chunk.data.append(text.text.toUtf8());
    return chunk;
}

QByteArray replace_ancillary_chunks(const QByteArray &encoded, const QList<Chunk> &extra)
{
    const auto chunks = parse_chunks(encoded);
    if (!chunks || chunks->isEmpty() || chunks->first().type != "IHDR")
        throw std::runtime_error("the PNG encoder wrote an unreadable file");
    QList<Chunk> out;
    out.reserve(chunks->size() + extra.size());
    out.append(chunks->first());
    out.append(extra);
    for (qsizetype i = 1; i < chunks->size(); ++i) {
        const Chunk &chunk = chunks->at(i);
        // Bit 0x20 makes an ASCII letter lower case, and a lower-case first letter marks a chunk
        // as ancillary: I (0x49) is critical, t (0x74) is not. tRNS is kept all the same because
        // it holds the transparency of the pixels.
        const bool critical = (chunk.type[0] & 0x20) == 0;
        if (critical || chunk.type == "tRNS")
            out.append(chunk);
    }
    return write_chunks(out);
}

QByteArray encode_palette_png(int width, int height, const QByteArray &indices, const QByteArray &palette_rgba,
                              int zlib_level)
{
    const int entries = int(palette_rgba.size() / 4);
    if (width <= 0 || height <= 0 || entries < 1 || entries > 256
        || indices.size() != qsizetype(width) * qsizetype(height))
        throw std::invalid_argument("invalid palette image");
    const int bits = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;

    QByteArray ihdr;
    append_u32(ihdr, quint32(width));
    append_u32(ihdr, quint32(height));
    ihdr.append(char(bits));
    ihdr.append(char(3));  // color type: palette
    ihdr.append(char(0));
    ihdr.append(char(0));
    ihdr.append(char(0));

    QByteArray plte;
    QByteArray trns;
    // tRNS may be shorter than the palette, and entries past its end count as opaque: alphas 255,
    // 128, 255, 255 give 1 here and a chunk of two bytes.
    int last_translucent = -1;
    for (int i = 0; i < entries; ++i) {
        plte.append(palette_rgba.mid(qsizetype(i) * 4, 3));
        trns.append(palette_rgba[qsizetype(i) * 4 + 3]);
        if (quint8(palette_rgba[qsizetype(i) * 4 + 3]) != 255)
            last_translucent = i;
    }

    // Rounded up to whole bytes: 10 pixels at 2 bits are 20 bits and take 3 bytes.
    const qsizetype row_bytes = (qsizetype(width) * bits + 7) / 8;
    QByteArray raw;
    raw.reserve((row_bytes + 1) * height);
    const auto *src = reinterpret_cast<const quint8 *>(indices.constData());
    for (int y = 0; y < height; ++y) {
        raw.append('\0');  // filter type None
        const quint8 *row = src + qsizetype(y) * width;
        if (bits == 8) {
            raw.append(reinterpret_cast<const char *>(row), width);
            continue;
        }
        const int per_byte = 8 / bits;
        for (qsizetype b = 0; b < row_bytes; ++b) {
            quint8 packed = 0;
            // The leftmost pixel goes to the high bits: 1, 2, 3, 0 at 2 bits make 01101100, or
            // 0x6C. Places past the row's end are 0. Indices are not masked, so each must be below
            // the entry count to stay within its own bits.
            for (int k = 0; k < per_byte; ++k) {
                const qsizetype x = b * per_byte + k;
                const quint8 v = x < width ? row[x] : 0;
                packed |= quint8(v << (8 - bits * (k + 1)));
            }
            raw.append(char(packed));
        }
    }

    QList<Chunk> chunks;
    // PNG wants PLTE before tRNS and both before IDAT.
    chunks.append({"IHDR", ihdr});
    chunks.append({"PLTE", plte});
    if (last_translucent >= 0)
        chunks.append({"tRNS", trns.left(last_translucent + 1)});
    chunks.append({"IDAT", zlib_deflate(raw, zlib_level)});
    chunks.append({"IEND", QByteArray()});
    return write_chunks(chunks);
}

}  // namespace tidyfold::png
