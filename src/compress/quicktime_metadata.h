#pragma once
// Carrying the global metadata of a QuickTime or MP4 file (.mov, .mp4) into
// its re-encoding, box for box. ffmpeg's muxer writes only the tags it has a
// name for, in its own way: the QuickTime Keys (make, model, creation date
// with its offset, location), the XMP packet and most user-data atoms (©mak,
// ©xyz...) of the source would be lost. Here they are taken over unchanged:
//   - moov/meta (the QuickTime Keys list) of the source, when it has one;
//   - every moov/udta child of the source in its order (the re-encoding's own
//     chapter list taken in place of the source's), then the re-encoding's
//     own children of types the source has not;
//   - the user data of each picture, sound and subtitle track (trak/udta: a
//     track's name, such as "Commentary"), into the track made from it;
//   - the source's top-level XMP box (uuid BE7ACFCB-97A9-42E8-9C71-999491E3AFAC),
//     placed right after the movie box.
// Chunk offsets of the re-encoding are moved by what the movie box grew.
// Every function may run on any thread.
#include <QString>

namespace tidyfold {

// Gives `encoded` (written by ffmpeg from `source`) the metadata boxes above.
// A re-encoding that already holds them all is left as it is. True on success;
// false with `error` set when the source or the re-encoding cannot be read as
// such a file or the result cannot be written; `encoded` is then unchanged.
// `write_failed` tells the second case: the system refused to open or write a
// file (a full disk, "No space left on device"), and `error` is its reason.
bool _carry_quicktime_metadata(const QString &source, const QString &encoded, QString *error = nullptr,
                               bool *write_failed = nullptr);

}  // namespace tidyfold
