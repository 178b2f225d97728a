#include "compress/quicktime_metadata.h"

#include "platform/fd_io.h"
#include "platform/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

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

// The first child of `parent` (a box within `data`) of this type.
std::optional<Box> child_box(const QByteArray &data, const Box &parent, const char *type)
{
    const auto items = boxes_in(data, parent.offset + parent.header, parent.end());
    if (!items)
        return std::nullopt;
    for (const Box &item : *items)
        if (item.type == type)
            return item;
    return std::nullopt;
}

// The tracks of a movie box that a re-encode keeps, in their order: those of
// pictures, sound and subtitles (ffmpeg leaves out data tracks: time codes,
// hints, sensor data).
QList<Box> kept_tracks(const MovieFile &movie)
{
    static const QList<QByteArray> kept{"vide", "soun", "subt", "text", "sbtl", "clcp"};
    QList<Box> tracks;
    for (const Box &child : movie.moov_children) {
        if (child.type != "trak")
            continue;
        const auto mdia = child_box(movie.moov_data, child, "mdia");
        const auto hdlr = mdia ? child_box(movie.moov_data, *mdia, "hdlr") : std::nullopt;
        if (!hdlr || hdlr->size < hdlr->header + 12)
            continue;
        if (kept.contains(movie.moov_data.mid(hdlr->offset + hdlr->header + 8, 4)))
            tracks.append(child);
    }
    return tracks;
}

// A track's user data items (its name, for one), or nothing when it has none.
std::optional<QList<Box>> track_user_data(const QByteArray &moov, const Box &track)
{
    const auto udta = child_box(moov, track, "udta");
    if (!udta)
        return std::nullopt;
    return boxes_in(moov, udta->offset + udta->header, udta->end());
}

// The re-encoding's tracks, each given the user data of the source's track
// it came from (its items first, then the re-encoding's of other types).
// Empty when the tracks cannot be paired or the source's tracks hold none.
std::map<qint64, QByteArray> tracks_with_user_data(const MovieFile &source, const MovieFile &encoded)
{
    const QList<Box> from = kept_tracks(source);
    const QList<Box> to = kept_tracks(encoded);
    std::map<qint64, QByteArray> rebuilt;  // by the track's offset in the re-encoding's movie box
    if (from.size() != to.size())
        return rebuilt;
    for (qsizetype i = 0; i < from.size(); ++i) {
        const auto source_items = track_user_data(source.moov_data, from[i]);
        if (!source_items || source_items->isEmpty())
            continue;
        const auto encoded_items = track_user_data(encoded.moov_data, to[i]).value_or(QList<Box>());
        QByteArray user_data;
        QList<QByteArray> types;
        for (const Box &item : *source_items) {
            if (item.type == "hnti" || item.type == "hinf")
                continue;
            user_data += box_bytes(source.moov_data, item);
            types.append(item.type);
        }
        for (const Box &item : encoded_items)
            if (!types.contains(item.type))
                user_data += box_bytes(encoded.moov_data, item);
        const auto children = boxes_in(encoded.moov_data, to[i].offset + to[i].header, to[i].end());
        if (!children)
            continue;
        QByteArray payload;
        bool placed = false;
        for (const Box &child : *children) {
            if (child.type == "udta") {
                if (!placed)
                    payload += make_box("udta", user_data);
                placed = true;
            } else {
                payload += box_bytes(encoded.moov_data, child);
            }
        }
        if (!placed)
            payload += make_box("udta", user_data);
        rebuilt[to[i].offset] = make_box("trak", payload);
    }
    return rebuilt;
}

// Moves every chunk offset at or after `from` by `delta` in the movie box
// `moov` (whose sizes are final). False when an offset would not fit.
bool shift_chunk_offsets(QByteArray &moov, qint64 from, qint64 delta)
{
    const auto traks = boxes_in(moov, 8, moov.size());
    if (!traks)
        return false;
    const auto child = [&](const Box &parent, const char *type) { return child_box(moov, parent, type); };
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

// Copies [begin, end) of `from` to the descriptor; false with `error` set
// to the system's reason (a full disk) when it fails.
bool copy_range(QFile &from, int to, qint64 begin, qint64 end, QString *error)
{
    if (!from.seek(begin)) {
        *error = from.errorString();
        return false;
    }
    for (qint64 at = begin; at < end;) {
        const QByteArray chunk = from.read(std::min(COPY_CHUNK, end - at));
        if (chunk.isEmpty()) {
            *error = from.errorString();
            return false;
        }
        if (!platform::write_all(to, chunk.constData(), std::size_t(chunk.size()))) {
            *error = platform::errno_text(errno);
            return false;
        }
        at += chunk.size();
    }
    return true;
}

bool write_bytes(int to, const QByteArray &bytes, QString *error)
{
    if (platform::write_all(to, bytes.constData(), std::size_t(bytes.size())))
        return true;
    *error = platform::errno_text(errno);
    return false;
}

}  // namespace

bool _carry_quicktime_metadata(const QString &source_path, const QString &encoded_path, QString *error,
                               bool *write_failed)
{
    if (write_failed)
        *write_failed = false;
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // The system refused to read or write a file (a full disk): the
    // attempt's failure, not a trait of the video.
    auto fail_writing = [&](const QString &text) {
        if (write_failed)
            *write_failed = true;
        return fail(text);
    };
    QFile source_file(source_path);
    if (!source_file.open(QIODevice::ReadOnly))
        return fail_writing(source_file.errorString());
    QString reason;
    const auto source = read_movie_file(source_file, true, &reason);
    source_file.close();
    if (!source)
        return fail(QStringLiteral("the source: ") + reason);
    const bool track_data = std::any_of(source->moov_children.begin(), source->moov_children.end(),
                                        [&](const Box &child) {
                                            return child.type == "trak"
                                                   && track_user_data(source->moov_data, child).has_value();
                                        });
    if (!source->udta && !source->meta && source->xmp.isEmpty() && !track_data)
        return true;  // nothing of its own to carry

    QFile encoded_file(encoded_path);
    if (!encoded_file.open(QIODevice::ReadOnly))
        return fail_writing(encoded_file.errorString());
    const auto encoded = read_movie_file(encoded_file, false, &reason);
    if (!encoded)
        return fail(QStringLiteral("the re-encoding: ") + reason);

    // The movie box of the result: the re-encoding's children in their order,
    // its user data and Keys replaced by the merged ones.
    const QByteArray user_data = merged_user_data(*source, *encoded);
    const QByteArray keys = source->meta ? box_bytes(source->moov_data, *source->meta)
                                         : (encoded->meta ? box_bytes(encoded->moov_data, *encoded->meta)
                                                          : QByteArray());
    const std::map<qint64, QByteArray> tracks = tracks_with_user_data(*source, *encoded);
    QByteArray payload;
    bool udta_placed = false;
    bool meta_placed = false;
    for (const Box &child : encoded->moov_children) {
        if (const auto track = tracks.find(child.offset); track != tracks.end()) {
            payload += track->second;
        } else if (child.type == "udta") {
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
        return fail_writing(temp_error);
    QString write_error;
    platform::UniqueFd out(::open(QFile::encodeName(temp).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    bool written = out.valid();
    if (!written)
        write_error = platform::errno_text(errno);
    written = written && copy_range(encoded_file, out.get(), 0, encoded->moov.offset, &write_error)
              && write_bytes(out.get(), moov, &write_error) && write_bytes(out.get(), xmp, &write_error)
              && copy_range(encoded_file, out.get(), encoded->moov.end(), encoded_file.size(), &write_error);
    // (The re-encode is flushed to the disk before it replaces the video;
    // a full disk that shows only then fails it there.)
    if (written && !out.close()) {
        write_error = platform::errno_text(errno);
        written = false;
    }
    out.close();
    encoded_file.close();
    if (!written) {
        QFile::remove(temp);
        return fail_writing(write_error);
    }
    if (!platform::replace_file_keeping_mode(temp, encoded_path, &temp_error)) {
        QFile::remove(temp);
        return fail_writing(temp_error);
    }
    return true;
}

}  // namespace tidyfold
