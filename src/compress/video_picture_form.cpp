/*
 * Reads ffprobe's JSON on a video's first stream into a VideoPictureForm, then chooses the encoder
 * plans that can keep such a picture. The parser takes the tags first, then side data from the
 * stream and from its first frame, and last the pixel format, since the final check needs the
 * depth. A reason put in cannot_keep settles what follows: the plan chooser returns no plan and
 * the wording function returns that reason unchanged. The helpers fill the form passed to them and
 * keep no state between calls except constant patterns.
 */
#include "compress/video_picture_form.h"

#include "compress/ffmpeg_tools.h"
#include "compress/video_compression.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tidyfold {

namespace {

using json = nlohmann::json;

// Gives one kind of "nothing" for every miss: a missing key, a parent that is not an object, and a
// value that is neither text nor an integer all yield empty text. Integers become decimal text
// because ffprobe writes some numbers bare and others quoted.
QString text_of(const json &object, const char *key)
{
    // The key must be checked first: operator[] on a const json object has no defined result for
    // an absent key.
    if (!object.is_object() || !object.contains(key))
        return QString();
    const json &value = object[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<long long>());
    return QString();
}

// A rational such as "34000/50000" (or a plain number) as a real number.
std::optional<double> rational(const json &object, const char *key)
{
    const QString text = text_of(object, key);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    bool ok_num = false;
    bool ok_den = true;
    // Without a slash the whole text is the numerator over 1, so "0.68" and "34000/50000" both
    // give 0.68. Empty text fails the conversion and so ends as no value.
    const double num = (slash < 0 ? text : text.left(slash)).toDouble(&ok_num);
    const double den = slash < 0 ? 1.0 : text.mid(slash + 1).toDouble(&ok_den);
    // The zero test stands before the division, so "0/0" is refused without being computed.
    // Negative and non-finite results are refused too.
    if (!ok_num || !ok_den || den == 0 || !std::isfinite(num / den) || num / den < 0)
        return std::nullopt;
    return num / den;
}

// x265's "master-display" value from a mastering display side data record.
QString mastering_display_of(const json &side)
{
    // The order is that of the markers in the text built below: green, blue, red, white point,
    // then maximum before minimum luminance.
    const char *keys[] = {"green_x", "green_y", "blue_x", "blue_y", "red_x", "red_y",
                          "white_point_x", "white_point_y", "max_luminance", "min_luminance"};
    long long v[10];
    for (int i = 0; i < 10; ++i) {
        const auto value = rational(side, keys[i]);
        // One unreadable value drops the whole record, so a partly filled master-display text
        // never reaches x265.
        if (!value)
            return QString();
        // The first eight values are chromaticities in 1/50000 and the last two luminances in
        // 1/10000: "34000/50000" returns to 34000, and a peak of 1000 becomes 10000000. Rounding
        // matters because the product may fall just under the whole number.
        v[i] = std::llround(*value * (i < 8 ? 50000.0 : 10000.0));
    }
    return QStringLiteral("G(%1,%2)B(%3,%4)R(%5,%6)WP(%7,%8)L(%9,%10)")
        .arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]).arg(v[4]).arg(v[5]).arg(v[6]).arg(v[7]).arg(v[8]).arg(v[9]);
}

// Takes what one side data record says of the picture.
void read_side_data(const json &list, VideoPictureForm &form)
{
    // Called for the stream's list and then the first frame's. The two isEmpty() tests below let
    // the first usable value stand, so the stream's data wins over the frame's.
    if (!list.is_array())
        return;
    for (const json &side : list) {
        const QString type = text_of(side, "side_data_type");
        if (type.contains(QLatin1String("Dolby Vision"), Qt::CaseInsensitive)
            || type.contains(QLatin1String("DOVI"), Qt::CaseInsensitive)) {
            form.cannot_keep = QStringLiteral("its Dolby Vision data cannot be carried into a re-encode.");
        } else if (type.contains(QLatin1String("HDR10+")) || type.contains(QLatin1String("2094-40"))) {
            form.cannot_keep = QStringLiteral("its HDR10+ data cannot be carried into a re-encode.");
        } else if (type == QLatin1String("Mastering display metadata") && form.mastering_display.isEmpty()) {
            // An incomplete record leaves this text empty, so a later complete one can still fill
            // it.
            form.mastering_display = mastering_display_of(side);
        } else if (type == QLatin1String("Content light level metadata") && form.content_light.isEmpty()) {
            const QString cll = text_of(side, "max_content");
            const QString fall = text_of(side, "max_average");
            // Both numbers are needed, as in "1000,400"; with one missing the field stays empty
            // and no max-cll is passed on.
            if (!cll.isEmpty() && !fall.isEmpty())
                form.content_light = cll + QLatin1Char(',') + fall;
        }
    }
}

// Depth and chroma layout of a pixel format deeper than 8 bits, as the
// planar little-endian format encoders take: yuv420p10le, yuv422p12be,
// p010le, gray10le... Empty text and depth 8 for an 8-bit format.
void read_pixel_format(const QString &pix_fmt, int bits_per_raw_sample, VideoPictureForm &form)
{
    // Needs digits after the "p": yuv420p10le gives layout 420 and depth 10, while plain yuv420p
    // matches nothing here and stays at depth 8.
    static const QRegularExpression planar(QStringLiteral("^yuvj?a?(420|422|444)p(\\d+)(le|be)$"));
    // The first digit is the chroma layout and the next two the depth, so p010le is 4:2:0 at 10
    // bits and p210le is 4:2:2 at 10 bits.
    static const QRegularExpression semi(QStringLiteral("^p([024])(\\d\\d)(le|be)$"));
    static const QRegularExpression grey(QStringLiteral("^gray(\\d+)(le|be)$"));
    QString chroma;
    int depth = 8;
    if (const auto m = planar.match(pix_fmt); m.hasMatch()) {
        chroma = QStringLiteral("yuv") + m.captured(1) + QLatin1Char('p');
        depth = m.captured(2).toInt();
    } else if (const auto s = semi.match(pix_fmt); s.hasMatch()) {
        const QString layout = s.captured(1);
        chroma = layout == QLatin1String("0")   ? QStringLiteral("yuv420p")
                 : layout == QLatin1String("2") ? QStringLiteral("yuv422p")
                                                : QStringLiteral("yuv444p");
        depth = s.captured(2).toInt();
    } else if (const auto g = grey.match(pix_fmt); g.hasMatch()) {
        chroma = QStringLiteral("gray");
        depth = g.captured(1).toInt();
    } else if (bits_per_raw_sample > 8) {
        // Leaving chroma empty is what makes the test below refuse the picture; gbrp10le with 10
        // raw bits comes this way.
        depth = bits_per_raw_sample;  // a layout no plan here takes
    }
    form.bit_depth = depth;
    if (depth <= 8)
        return;
    // deep_pix_fmt stays empty on this path. The plan chooser never uses it then, because
    // cannot_keep is filled and is tested first.
    if (chroma.isEmpty() || depth > 12) {
        if (form.cannot_keep.isEmpty())
            form.cannot_keep = QStringLiteral("no encoder here keeps its %1-bit %2 picture.").arg(depth).arg(pix_fmt);
        return;
    }
    // Odd depths go up to the next one offered, 9 to 10 and 11 to 12, so no bits are lost.
    // Big-endian names turn little-endian: yuv422p12be becomes yuv422p12le.
    form.deep_pix_fmt = chroma + QString::number(depth <= 10 ? 10 : 12) + QStringLiteral("le");
}

QStringList args_of(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromLatin1(item));
    return list;
}

}  // namespace

std::optional<VideoPictureForm> _parse_video_picture_form(const QString &ffprobe_json)
{
    // The false argument turns exceptions off: malformed text gives a discarded value, which is
    // not an object and so returns nothing below.
    const json parsed = json::parse(ffprobe_json.toStdString(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("streams") || !parsed["streams"].is_array()
        || parsed["streams"].empty())
        return std::nullopt;
    const json &stream = parsed["streams"][0];
    if (text_of(stream, "codec_type") != QLatin1String("video"))
        return std::nullopt;
    VideoPictureForm form;
    form.pix_fmt = text_of(stream, "pix_fmt");
    form.color_transfer = text_of(stream, "color_transfer");
    const QString field_order = text_of(stream, "field_order");
    // Other values, such as "progressive" or "unknown", leave the field empty, and interlaced()
    // relies on that.
    if (field_order == QLatin1String("tt") || field_order == QLatin1String("bb") || field_order == QLatin1String("tb")
        || field_order == QLatin1String("bt"))
        form.field_order = field_order;
    if (stream.contains("side_data_list"))
        read_side_data(stream["side_data_list"], form);
    if (parsed.contains("frames") && parsed["frames"].is_array() && !parsed["frames"].empty()
        && parsed["frames"][0].contains("side_data_list"))
        read_side_data(parsed["frames"][0]["side_data_list"], form);
    // Absent or non-numeric raw bits become 0, which leaves the depth to the format's name.
    read_pixel_format(form.pix_fmt, text_of(stream, "bits_per_raw_sample").toInt(), form);
    // Must follow read_pixel_format, which sets the depth deep() looks at. The deep plan below
    // carries no field flags, so it would not keep the interlacing.
    if (form.deep() && form.interlaced() && form.cannot_keep.isEmpty())
        form.cannot_keep = QStringLiteral("no encoder here keeps its interlaced %1-bit picture.").arg(form.bit_depth);
    return form;
}

std::optional<VideoPictureForm> _probe_video_picture_form(const QString &ffprobe_path, const QString &path)
{
    // "V" leaves out cover pictures; one packet is enough for the first
    // frame's side data.
    const QString text = _ffprobe_value(
        ffprobe_path, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                       QStringLiteral("V:0"), QStringLiteral("-read_intervals"), QStringLiteral("%+#1"),
                       QStringLiteral("-show_streams"), QStringLiteral("-show_frames"), QStringLiteral("-of"),
                       QStringLiteral("json"), path});
    // A probe that gave no text and a file without a video stream look the same to the caller.
    if (text.isEmpty())
        return std::nullopt;
    return _parse_video_picture_form(text);
}

QList<FfmpegVideoPlan> _ffmpeg_video_plan_candidates(const QString &ext_text, const VideoPictureForm &form)
{
    const QString ext = ext_text.trimmed().toLower();
    if (!form.cannot_keep.isEmpty())
        return {};
    if (form.deep()) {
        // HEVC at the source's depth, in the containers whose plans carry HEVC.
        const QList<FfmpegVideoPlan> usual = _ffmpeg_video_plan_candidates(ext);
        // The usual plans only answer whether this container takes HEVC; their own arguments are
        // not used for a deep picture.
        const bool carries_hevc = std::any_of(usual.begin(), usual.end(), [](const FfmpegVideoPlan &p) {
            return p.encoder == QLatin1String("libx265");
        });
        if (!carries_hevc)
            return {};
        // Both lists end in "-pix_fmt" so that the appended format becomes its value; an option
        // added to them must go before it.
        FfmpegVideoPlan deep{QStringLiteral("libx265"),
                             args_of({"-c:v", "libx265", "-preset", "medium", "-pix_fmt"}) << form.deep_pix_fmt,
                             args_of({"-c:v", "libx265", "-pix_fmt"}) << form.deep_pix_fmt};
        // Players of Apple's systems take HEVC in these containers only under this tag.
        if (ext == QLatin1String(".mp4") || ext == QLatin1String(".mov"))
            deep.args << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
        QStringList params;
        if (!form.mastering_display.isEmpty())
            params << QStringLiteral("master-display=") + form.mastering_display;
        if (!form.content_light.isEmpty())
            params << QStringLiteral("max-cll=") + form.content_light;
        // x265 takes its options as one colon-separated value, for example
        // "master-display=G(...)...:max-cll=1000,400", so both are joined under a single
        // -x265-params.
        if (!params.isEmpty())
            deep.args << QStringLiteral("-x265-params") << params.join(QLatin1Char(':'));
        return {deep};
    }
    QList<FfmpegVideoPlan> plans = _ffmpeg_video_plan_candidates(ext);
    if (form.interlaced()) {
        // Only these code the two fields of a frame apart.
        QList<FfmpegVideoPlan> field_coders;
        for (FfmpegVideoPlan candidate : plans) {
            if (candidate.encoder != QLatin1String("libx264") && candidate.encoder != QLatin1String("mpeg4")
                && candidate.encoder != QLatin1String("mpeg2video"))
                continue;
            // Changes the loop's own copy, so the usual plans stay as they were. The field order
            // is one of the four codes the parser accepts.
            candidate.args << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme") << QStringLiteral("-field_order")
                           << form.field_order;
            field_coders.append(candidate);
        }
        return field_coders;
    }
    return plans;
}

QString _video_picture_form_words(const VideoPictureForm &form)
{
    if (!form.cannot_keep.isEmpty())
        return form.cannot_keep;
    if (form.deep()) {
        // HDR is judged by the transfer tag alone, so a picture without mastering data still
        // counts. The marker's text brings its own leading space, giving "10-bit HDR picture" or
        // "10-bit picture".
        const bool hdr = form.color_transfer == QLatin1String("smpte2084")
                         || form.color_transfer == QLatin1String("arib-std-b67");
        return QStringLiteral("no encoder here keeps its %1-bit%2 picture.")
            .arg(form.bit_depth)
            .arg(hdr ? QStringLiteral(" HDR") : QString());
    }
    if (form.interlaced())
        return QStringLiteral("no encoder here keeps its interlaced picture.");
    return QString();
}

}  // namespace tidyfold
