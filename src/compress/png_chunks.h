#pragma once
// Reading and writing the chunk stream of a PNG file: the text chunks (tEXt,
// zTXt, iTXt) and the other ancillary chunks that travel unchanged from a source
// file into its re-encoding, and a writer for palette images.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tidyfold::png {

inline const QByteArray SIGNATURE = QByteArray("\x89PNG\r\n\x1a\n", 8);

struct Chunk {
    QByteArray type;  // four letters, e.g. "IHDR"
    QByteArray data;
};

// The chunks of a PNG byte stream, in file order, up to and including IEND.
// Nothing when the bytes are not a PNG or the chunk stream is malformed.
std::optional<QList<Chunk>> parse_chunks(const QByteArray &png);

// Signature plus each chunk with its length and CRC.
QByteArray write_chunks(const QList<Chunk> &chunks);

quint32 crc32_of(const QByteArray &type, const QByteArray &data);

// One text entry of a PNG file.
struct TextChunk {
    QByteArray keyword;          // Latin-1, 1..79 bytes
    QString text;
    bool international = false;  // came from an iTXt chunk
    QByteArray language;         // iTXt language tag
    QString translated_keyword;  // iTXt translated keyword
    bool operator==(const TextChunk &) const = default;
};

// Reads a tEXt, zTXt or iTXt chunk (compressed text is inflated). Nothing for
// other chunk types and for malformed chunks.
std::optional<TextChunk> decode_text_chunk(const Chunk &chunk);

// The uncompressed chunk for a text entry: tEXt when it did not come from iTXt
// and its text can be written in Latin-1, else iTXt (language tag and
// translated keyword kept). Throws std::invalid_argument for a keyword that a
// PNG file cannot hold.
Chunk encode_text_chunk(const TextChunk &text);

// zlib streams. inflate gives nothing on a corrupt stream or one that would
// grow beyond max_size bytes.
std::optional<QByteArray> zlib_inflate(const QByteArray &data, qsizetype max_size = 64 * 1024 * 1024);
QByteArray zlib_deflate(const QByteArray &data, int level);

// Replaces every ancillary chunk of `encoded` but tRNS with `extra`, placed right
// after IHDR (so color chunks precede PLTE and all precede IDAT). Throws
// std::runtime_error when `encoded` is not a well-formed PNG.
QByteArray replace_ancillary_chunks(const QByteArray &encoded, const QList<Chunk> &extra);

// An 8-bit-or-less palette PNG. `indices` holds width*height palette indices,
// `palette` holds up to 256 RGBA entries (4 bytes each). The bit depth is the
// smallest that holds the palette; per-entry alpha goes to tRNS when any entry
// is not opaque. Rows are unfiltered, compressed at `zlib_level`.
QByteArray encode_palette_png(int width, int height, const QByteArray &indices, const QByteArray &palette_rgba,
                              int zlib_level);

}  // namespace tidyfold::png
