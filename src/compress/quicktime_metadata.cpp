#include "compress/quicktime_metadata.h"

#include "platform/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtEndian>
#include <optional>

namespace tidyfold {

namespace {

// A movie box holds the sample tables of every track: a few megabytes for
// hours of video. Anything far larger is not a file this code should rewrite.
constexpr qint64 MAX_MOVIE_BOX = qint64(256) << 20;
constexpr qint64 MAX_XMP_BOX = qint64(64) << 20;
constexpr qint64 COPY_CHUNK = qint64(4) << 20;

const QByteArray XMP_UUID = QByteArray::fromHex("BE7ACFCB97A942E89C71999491E3AFAC");

struct Box {
    QByteArray type;
    qint64 offset = 0;  // of the header
    qint64 header = 0;  // 8, 16 with a 64-bit size; 24 or 32 for a uuid box
    qint64 size = 0;    // header included
    QByteArray uuid;    // the extended type of a uuid box
    qint64 end() const { return offset + size; }
};

// Reads one box header at `offset` of `bytes` (exactly the header's bytes
// available through `read`), within `limit`. Nothing when it does not fit.
template <typename Read>
std::optional<Box> read_header(Read read, qint64 offset, qint64 limit)
{
    if (limit - offset < 8)
        return std::nullopt;
    const QByteArray head = read(offset, 8);
    if (head.size() != 8)
        return std::nullopt;
    Box box;
    box.offset = offset;
    box.type = head.mid(4, 4);
    box.header = 8;
    const quint32 small = qFromBigEndian<quint32>(head.constData());
    if (small == 1) {
        const QByteArray large = read(offset + 8, 8);
        if (large.size() != 8)
            return std::nullopt;
        const quint64 size = qFromBigEndian<quint64>(large.constData());
        if (size > quint64(limit - offset))
            return std::nullopt;
        box.size = qint64(size);
        box.header = 16;
    } else if (small == 0) {
        box.size = limit - offset;  // to the end of its container
    } else {
        box.size = small;
    }
    if (box.type == "uuid") {
        box.uuid = read(offset + box.header, 16);
        if (box.uuid.size() != 16)
            return std::nullopt;
        box.header += 16;
    }
    if (box.size < box.header || box.size > limit - offset)
        return std::nullopt;
    return box;
}

// The boxes that exactly tile [begin, end) of the data `read` gives; with
// `up_to_damage`, those before the first that does not fit.
template <typename Read>
std::optional<QList<Box>> read_boxes(Read read, qint64 begin, qint64 end, bool up_to_damage = false)
{
    QList<Box> boxes;
    qint64 at = begin;
    while (at < end) {
        const auto box = read_header(read, at, end);
        if (!box && up_to_damage)
            break;
        if (!box)
            return std::nullopt;
        boxes.append(*box);
        at = box->end();
    }
    return boxes;
}

std::optional<QList<Box>> boxes_in(const QByteArray &data, qint64 begin, qint64 end)
{
    auto read = [&](qint64 offset, qint64 length) { return data.mid(offset, length); };
    return read_boxes(read, begin, end);
}

QByteArray box_bytes(const QByteArray &data, const Box &box) { return data.mid(box.offset, box.size); }

QByteArray make_box(const char *type, const QByteArray &payload)
{
    QByteArray box(8, '\0');
    qToBigEndian<quint32>(quint32(payload.size() + 8), box.data());
    box.replace(4, 4, QByteArray(type, 4));
    return box + payload;
}

// One file as far as its metadata goes: the top-level boxes, the movie box in
// memory, and what of it this code carries.
struct MovieFile {
    QList<Box> top;
    Box moov;
    QByteArray moov_data;     // the whole movie box, header included
    QList<Box> moov_children;  // offsets within moov_data
    std::optional<Box> udta;   // a child of moov
    QList<Box> udta_children;  // offsets within moov_data
    std::optional<Box> meta;   // moov/meta: the QuickTime Keys
    QByteArray xmp;            // the top-level XMP box, empty when none
};

// The file's metadata boxes. A source may end in bytes that are no box (some
// cameras pad their files); a re-encoding must be whole.
std::optional<MovieFile> read_movie_file(QFile &file, bool is_source, QString *error)
{
    auto read = [&](qint64 offset, qint64 length) {
        return file.seek(offset) ? file.read(length) : QByteArray();
    };
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    MovieFile movie;
    const auto top = read_boxes(read, 0, file.size(), is_source);
    if (!top)
        return fail(QStringLiteral("its boxes do not fit together"));
    movie.top = *top;
    int movies = 0;
    for (const Box &box : movie.top) {
        if (box.type == "moov") {
            movie.moov = box;
            ++movies;
        } else if (box.type == "uuid" && box.uuid == XMP_UUID && movie.xmp.isEmpty()) {
            if (box.size > MAX_XMP_BOX)
                return fail(QStringLiteral("its XMP box is too large"));
            movie.xmp = read(box.offset, box.size);
            if (movie.xmp.size() != box.size)
                return fail(file.errorString());
        }
    }
    if (movies != 1)
        return fail(QStringLiteral("it has no single movie box"));
    if (movie.moov.size > MAX_MOVIE_BOX)
        return fail(QStringLiteral("its movie box is too large"));
    movie.moov_data = read(movie.moov.offset, movie.moov.size);
    if (movie.moov_data.size() != movie.moov.size)
        return fail(file.errorString());
    const auto children = boxes_in(movie.moov_data, movie.moov.header, movie.moov.size);
    if (!children)
        return fail(QStringLiteral("its movie box does not parse"));
    movie.moov_children = *children;
    for (const Box &child : movie.moov_children) {
        if (child.type == "cmov")
            return fail(QStringLiteral("its movie box is compressed"));
        if (child.type == "udta" && !movie.udta)
            movie.udta = child;
        else if (child.type == "meta" && !movie.meta)
            movie.meta = child;
    }
    if (movie.udta) {
        // Some writers end the user data with a 32-bit zero.
        qint64 end = movie.udta->end();
        const qint64 begin = movie.udta->offset + movie.udta->header;
        if (end - begin >= 4 && qFromBigEndian<quint32>(movie.moov_data.constData() + end - 4) == 0
            && !boxes_in(movie.moov_data, begin, end))
            end -= 4;
        const auto items = boxes_in(movie.moov_data, begin, end);
        if (!items)
            return fail(QStringLiteral("its user data does not parse"));
        movie.udta_children = *items;
    }
    return movie;
}

// The user data of the result: the source's items in their order (the
// re-encoding's chapter list in place of the source's, hint-track data left
// out), then the re-encoding's items of types the source has not.
QByteArray merged_user_data(const MovieFile &source, const MovieFile &encoded)
{
    QList<QByteArray> source_types;
    for (const Box &item : source.udta_children)
        source_types.append(item.type);
    QByteArray encoded_chapters;
    for (const Box &item : encoded.udta_children)
        if (item.type == "chpl" && encoded_chapters.isEmpty())
            encoded_chapters = box_bytes(encoded.moov_data, item);
    QByteArray payload;
    bool chapters_placed = false;
    for (const Box &item : source.udta_children) {
        if (item.type == "hnti" || item.type == "hinf")
            continue;
        if (item.type == "chpl") {
            if (!chapters_placed && !encoded_chapters.isEmpty())
                payload += encoded_chapters;
            chapters_placed = true;
            continue;
        }
        payload += box_bytes(source.moov_data, item);
    }
    for (const Box &item : encoded.udta_children) {
        if (item.type == "chpl" ? chapters_placed : source_types.contains(item.type))
            continue;
        payload += box_bytes(encoded.moov_data, item);
    }
    return payload;
}

// Moves every chunk offset at or after `from` by `delta` in the movie box
// `moov` (whose sizes are final). False when an offset would not fit.
bool shift_chunk_offsets(QByteArray &moov, qint64 from, qint64 delta)
{
    const auto traks = boxes_in(moov, 8, moov.size());
    if (!traks)
        return false;
    auto child = [&](const Box &parent, const char *type) -> std::optional<Box> {
        const auto items = boxes_in(moov, parent.offset + parent.header, parent.end());
        if (!items)
            return std::nullopt;
        for (const Box &item : *items)
            if (item.type == type)
                return item;
        return std::nullopt;
    };
    for (const Box &trak : *traks) {
        if (trak.type != "trak")
            continue;
        const auto mdia = child(trak, "mdia");
        const auto minf = mdia ? child(*mdia, "minf") : std::nullopt;
        const auto stbl = minf ? child(*minf, "stbl") : std::nullopt;
        if (!stbl)
            continue;
        const auto tables = boxes_in(moov, stbl->offset + stbl->header, stbl->end());
        if (!tables)
            return false;
        for (const Box &table : *tables) {
            const bool wide = table.type == "co64";
            if (!wide && table.type != "stco")
                continue;
            const qint64 start = table.offset + table.header + 4;  // after version and flags
            if (table.end() - start < 4)
                return false;
            const quint32 count = qFromBigEndian<quint32>(moov.constData() + start);
            const qint64 width = wide ? 8 : 4;
            if (qint64(count) * width > table.end() - start - 4)
                return false;
            char *entries = moov.data() + start + 4;
            for (quint32 i = 0; i < count; ++i) {
                char *entry = entries + qint64(i) * width;
                const quint64 value = wide ? qFromBigEndian<quint64>(entry) : qFromBigEndian<quint32>(entry);
                if (qint64(value) < from)
                    continue;
                const quint64 moved = value + quint64(delta);
                if (wide) {
                    qToBigEndian<quint64>(moved, entry);
                } else {
                    if (moved > 0xFFFFFFFFull)
                        return false;
                    qToBigEndian<quint32>(quint32(moved), entry);
                }
            }
        }
    }
    return true;
}

bool copy_range(QFile &from, QFile &to, qint64 begin, qint64 end)
{
    if (!from.seek(begin))
        return false;
    for (qint64 at = begin; at < end;) {
        const QByteArray chunk = from.read(std::min(COPY_CHUNK, end - at));
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
        at += chunk.size();
    }
    return true;
}

}  // namespace

bool _carry_quicktime_metadata(const QString &source_path, const QString &encoded_path, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QFile source_file(source_path);
    if (!source_file.open(QIODevice::ReadOnly))
        return fail(source_file.errorString());
    QString reason;
    const auto source = read_movie_file(source_file, true, &reason);
    source_file.close();
    if (!source)
        return fail(QStringLiteral("the source: ") + reason);
    if (!source->udta && !source->meta && source->xmp.isEmpty())
        return true;  // nothing of its own to carry

    QFile encoded_file(encoded_path);
    if (!encoded_file.open(QIODevice::ReadOnly))
        return fail(encoded_file.errorString());
    const auto encoded = read_movie_file(encoded_file, false, &reason);
    if (!encoded)
        return fail(QStringLiteral("the re-encoding: ") + reason);

    // The movie box of the result: the re-encoding's children in their order,
    // its user data and Keys replaced by the merged ones.
    const QByteArray user_data = merged_user_data(*source, *encoded);
    const QByteArray keys = source->meta ? box_bytes(source->moov_data, *source->meta)
                                         : (encoded->meta ? box_bytes(encoded->moov_data, *encoded->meta)
                                                          : QByteArray());
    QByteArray payload;
    bool udta_placed = false;
    bool meta_placed = false;
    for (const Box &child : encoded->moov_children) {
        if (child.type == "udta") {
            if (!udta_placed && !user_data.isEmpty())
                payload += make_box("udta", user_data);
            udta_placed = true;
        } else if (child.type == "meta") {
            if (!meta_placed)
                payload += keys;
            meta_placed = true;
        } else {
            payload += box_bytes(encoded->moov_data, child);
        }
    }
    if (!udta_placed && !user_data.isEmpty())
        payload += make_box("udta", user_data);
    if (!meta_placed)
        payload += keys;
    QByteArray moov = make_box("moov", payload);
    const QByteArray xmp = encoded->xmp.isEmpty() ? source->xmp : QByteArray();
    if (moov == encoded->moov_data && xmp.isEmpty())
        return true;  // it holds them already
    if (moov.size() > MAX_MOVIE_BOX)
        return fail(QStringLiteral("the metadata would make the movie box too large"));

    // The data after the movie box moves by what it grew, plus the XMP box
    // that follows it.
    const qint64 delta = qint64(moov.size()) - encoded->moov.size + xmp.size();
    if (delta != 0 && !shift_chunk_offsets(moov, encoded->moov.end(), delta))
        return fail(QStringLiteral("the chunk offsets of the re-encoding cannot be moved"));

    QString temp_error;
    const QString temp = platform::create_temp_file(QFileInfo(encoded_path).absolutePath(), &temp_error);
    if (temp.isEmpty())
        return fail(temp_error);
    QFile out(temp);
    bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                   && copy_range(encoded_file, out, 0, encoded->moov.offset) && out.write(moov) == moov.size()
                   && out.write(xmp) == xmp.size()
                   && copy_range(encoded_file, out, encoded->moov.end(), encoded_file.size());
    const QString write_error = out.errorString();
    written = out.flush() && written;
    out.close();
    encoded_file.close();
    if (!written) {
        QFile::remove(temp);
        return fail(write_error);
    }
    if (!platform::replace_file_keeping_mode(temp, encoded_path, &temp_error)) {
        QFile::remove(temp);
        return fail(temp_error);
    }
    return true;
}

}  // namespace tidyfold
