#pragma once
// The form of a video's picture that a re-encode must keep: its bit depth and
// chroma layout, its colour tags and HDR data, and its interlacing; and the
// encoder plans that keep it. Every function may run on any thread.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tidyfold {

struct FfmpegVideoPlan;

struct VideoPictureForm {
    QString pix_fmt;       // as ffprobe names it
    int bit_depth = 8;
    // For a picture deeper than 8 bits: the planar little-endian pixel format
    // of the same chroma layout and depth (10 or 12) that encoders take.
    QString deep_pix_fmt;
    // "tt", "bb", "tb" or "bt" for an interlaced picture; empty for a
    // progressive or unknown one.
    QString field_order;
    QString color_transfer;  // as ffprobe names it ("smpte2084" for PQ, "arib-std-b67" for HLG)
    // HDR10 static data in x265's notation: "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)"
    // (chromaticities in 1/50000, luminance in 1/10000 cd/m²) and "MaxCLL,MaxFALL".
    QString mastering_display;
    QString content_light;
    // Why no encoder here can keep the picture (data no encoder re-creates, a
    // depth beyond 12 bits); empty when one may.
    QString cannot_keep;

    bool deep() const { return bit_depth > 8; }
    bool interlaced() const { return !field_order.isEmpty(); }
};

// The form read from the JSON of "ffprobe -show_streams -show_frames" run on
// the first video stream and its first frame. Nothing when the text holds no
// video stream.
std::optional<VideoPictureForm> _parse_video_picture_form(const QString &ffprobe_json);

// Runs ffprobe on the first video stream (cover pictures left out) of `path`.
std::optional<VideoPictureForm> _probe_video_picture_form(const QString &ffprobe_path, const QString &path);

// The encoder plans that keep the form, in order of preference, for a file
// extension (lower case, with its dot): the usual candidates for an 8-bit
// progressive picture; those that code fields, with the field flags, for an
// interlaced one; 10- or 12-bit HEVC (libx265) with the HDR data for a deeper
// one in the containers that carry HEVC. Empty when no encoder can.
// A plan whose `needs` is set works only where a test encode with those
// arguments passes.
QList<FfmpegVideoPlan> _ffmpeg_video_plan_candidates(const QString &ext, const VideoPictureForm &form);

// What of the form no plan keeps, in words for the log ("its 10-bit HDR
// picture"), for a file whose candidates are all unavailable.
QString _video_picture_form_words(const VideoPictureForm &form);

}  // namespace tidyfold
