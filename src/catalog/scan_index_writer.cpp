/*
 * Turns a list of scan entries into the JSON text of the snapshot. The document comes out as a
 * list of byte pieces: a head with the version, root, time and row count, then the runs of rows,
 * then the closing brackets. The runs are filled in parallel, each thread writing only to the
 * piece of its own chunk, so no lock is needed and the order of the rows is kept. Joining the
 * pieces in list order gives one valid document, and no single piece is valid alone.
 */
#include "catalog/scan_index.h"

#include "app/constants.h"
#include "engine/parallel.h"

#include <charconv>
#include <cstdio>
#include <vector>

// The writer of the scan index snapshot's text (why it is our own: see the
// reader).
namespace tidyfold {

namespace {

// Appends one byte of a JSON string, escaped as JSON requires.
inline void append_json_byte(QByteArray &out, unsigned char c)
{
    switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    default:
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out.append(buf, 6);
        } else {
            out.append(char(c));
        }
    }
}

// A JSON string; characters outside ASCII are written as UTF-8, not escaped.
void append_json_string(QByteArray &out, const QString &text)
{
    out.append('"');
    const char16_t *u = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n; ++i)
        if (u[i] >= 0x80) {
            ascii = false;
            break;
        }
    // Pure ASCII text needs one byte per character, so room for all of it is made at once and
    // filled directly. The guess holds unless a character has to be escaped.
    if (ascii) {
        qsizetype run = 0;
        const qsizetype base = out.size();
        out.resize(base + n);
        char *dst = out.data() + base;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = u[i];
            if (c >= 0x20 && c != '"' && c != '\\') {
                dst[run++] = char(c);
                continue;
            }
            // Rare: finish the plain run, then escape.
            out.resize(base + run);
            // For a"b the plain run is 1, so the buffer is cut back to the a, then the escaped
            // quote and the b are appended one by one. The cut must come first, or the unfilled
            // tail of the resize would stay in the text. dst must not be used after this, since
            // appending may move the buffer.
            append_json_byte(out, static_cast<unsigned char>(c));
            for (qsizetype j = i + 1; j < n; ++j)
                append_json_byte(out, static_cast<unsigned char>(u[j]));
            out.append('"');
            return;
        }
    } else {
        // Escaping byte by byte is sound here because every byte of a multi-byte UTF-8 sequence is
        // 0x80 or above and cannot be mistaken for a quote or a backslash.
        const QByteArray utf8 = text.toUtf8();
        for (const char c : utf8)
            append_json_byte(out, static_cast<unsigned char>(c));
    }
    out.append('"');
}

void append_int(QByteArray &out, std::int64_t v)
{
    // The longest value, the lowest 64-bit integer, takes 20 characters with its sign. to_chars
    // writes no ending null, so the length comes from the returned pointer.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

}  // namespace

QByteArrayList scan_index_document_pieces(const QString &root_abs, const std::vector<const ScanEntry *> &rows,
                                    const QString &saved_at)
{
    const int threads = catalog_thread_count();
    // The rows are written in pieces on several threads and joined.
    auto write_rows = [&rows](QByteArray &out, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const ScanEntry &e = *rows[i];
            // The test uses the index in the whole list, not in the chunk: a piece that starts at
            // row 5000 opens with the comma that parts it from row 4999, so the pieces join
            // without further work.
            if (i > 0)
                out.append(", ", 2);
            // The number after each literal is its exact byte count and must change with the text.
            out.append("{\"path\": ", 9);
            append_json_string(out, e.path);
            out.append(", \"ext\": ", 9);
            append_json_string(out, e.ext);
            out.append(", \"size\": ", 10);
            append_int(out, e.size);
            out.append(", \"mtime_ns\": ", 14);
            append_int(out, e.mtime_ns);
            // An empty date or camera leaves its key out altogether, so a reader has to treat both
            // keys as optional.
            if (!e.date_iso.isEmpty()) {
                out.append(", \"date_iso\": ", 14);
                append_json_string(out, e.date_iso);
            }
            if (!e.camera.isEmpty()) {
                out.append(", \"camera\": ", 12);
                append_json_string(out, e.camera);
            }
            out.append('}');
        }
    };
    // The count, the thread number and 8192 must match the parallel_chunks call below, because the
    // chunk number it hands out indexes pieces.
    const int chunks = parallel_chunk_count(rows.size(), threads, 8192);
    std::vector<QByteArray> pieces(static_cast<std::size_t>(chunks));
    parallel_chunks(rows.size(), threads, [&](std::size_t begin, std::size_t end, int chunk) {
        QByteArray &piece = pieces[std::size_t(chunk)];
        // 160 bytes a row is only a starting size; longer rows make the piece grow.
        piece.reserve(qsizetype(end - begin) * 160);
        write_rows(piece, begin, end);
    }, 8192);
    QByteArray out;
    out.append("{\"version\": ");
    append_int(out, SCAN_INDEX_VERSION);
    out.append(", \"root\": ");
    append_json_string(out, root_abs);
    out.append(", \"saved_at\": ");
    append_json_string(out, saved_at);
    out.append(", \"file_count\": ");
    append_int(out, std::int64_t(rows.size()));
    out.append(", \"entries\": [");
    QByteArrayList text{out};
    for (QByteArray &p : pieces)
        text.append(std::move(p));
    // With no rows the head's open bracket is closed straight away, giving an empty entries array.
    text.append(QByteArray("]}", 2));
    return text;
}

QByteArray scan_index_document_rows(const QString &root_abs, const std::vector<const ScanEntry *> &rows,
                                    const QString &saved_at)
{
    return scan_index_document_pieces(root_abs, rows, saved_at).join();
}

}  // namespace tidyfold
