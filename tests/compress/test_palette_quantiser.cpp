/*
 * Checks the two palette quantisers, median cut with dithering and a fast octree, on small
 * pictures built in memory. One table-driven test turns a picture into a palette and one index per
 * pixel, maps the indices back to colours and measures the error per channel. A picture with few
 * colours has to come back exactly, while gradients have to stay under an error bound. A second
 * test squeezes three greys into two entries and looks at which entries the middle band received,
 * which tells dithering from plain mapping.
 */
#include "compress/palette_quantiser.h"
#include "support/test_main.h"

#include <QTest>
#include <cmath>
#include <set>
#include <vector>

using namespace tidyfold;

namespace {

enum class Picture { FewColors, Gradient, TranslucentGradient };

// 64 x 48 RGBA pixels.
std::vector<std::uint8_t> picture(Picture kind)
{
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (kind == Picture::FewColors) {
                // x / 16 runs from 0 to 3 and y / 16 from 0 to 2, so the sum reaches 5 and the
                // remainder folds that back to 0. The result is five flat colours in blocks of 16
                // x 16, far below the 96 entries allowed.
                const int c = (x / 16 + y / 16) % 5;
                px.insert(px.end(), {std::uint8_t(c * 50), std::uint8_t(200 - c * 30), std::uint8_t(c * 7), 255});
            } else {
                // In the translucent picture alpha climbs with x from 0 to 252, together with red.
                // The three colour formulas peak at 252, 235 and 220, so none of them wraps in a
                // byte.
                const std::uint8_t alpha = kind == Picture::TranslucentGradient ? std::uint8_t(x * 4) : 255;
                px.insert(px.end(), {std::uint8_t(x * 4), std::uint8_t(y * 5), std::uint8_t((x + y) * 2), alpha});
            }
        }
    return px;
}

}  // namespace

class PaletteQuantiserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void palette_follows_the_picture_data()
    {
        QTest::addColumn<bool>("octree");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("colors");
        QTest::newRow("median cut, few colors kept exactly") << false << int(Picture::FewColors) << 96;
        QTest::newRow("median cut, gradient") << false << int(Picture::Gradient) << 96;
        QTest::newRow("median cut, gradient, 256 colors") << false << int(Picture::Gradient) << 256;
        QTest::newRow("octree, few colors kept exactly") << true << int(Picture::FewColors) << 96;
        QTest::newRow("octree, translucent gradient") << true << int(Picture::TranslucentGradient) << 96;
        QTest::newRow("octree, gradient, 256 colors") << true << int(Picture::Gradient) << 256;
    }
    void palette_follows_the_picture()
    {
        QFETCH(bool, octree);
        QFETCH(int, kind);
        QFETCH(int, colors);
        const std::vector<std::uint8_t> px = picture(Picture(kind));
        const PaletteImage out = octree ? _quantise_fast_octree(px.data(), 64, 48, colors)
                                        : _quantise_median_cut_dithered(px.data(), 64, 48, colors);
        const int entries = int(out.palette.size() / 4);
        QVERIFY(entries >= 1 && entries <= colors);
        QCOMPARE(out.indices.size(), qsizetype(64 * 48));
        double squared_error[4] = {0, 0, 0, 0};
        double mean_difference[3] = {0, 0, 0};
        for (int i = 0; i < 64 * 48; ++i) {
            // The bytes may be signed chars: without quint8 an index of 200, possible in the
            // 256-colour rows, could turn up as -56, pass the check below and read in front of the
            // palette.
            const int index = quint8(out.indices[i]);
            QVERIFY(index < entries);
            for (int c = 0; c < 4; ++c) {
                const double d = double(quint8(out.palette[4 * index + c])) - px[std::size_t(4 * i + c)];
                squared_error[c] += d * d;
                if (c < 3)
                    mean_difference[c] += d;
            }
        }
        const double pixels = 64.0 * 48.0;
        if (Picture(kind) == Picture::FewColors) {
            for (double e : squared_error)
                QCOMPARE(e, 0.0);
            return;
        }
        // The octree trades closeness for speed.
        const double bound = octree ? 16.0 : 12.0;
        // The bound applies to the root mean square. At 12, the squared errors of a channel have
        // to add up to less than 144 * 3072 = 442368.
        for (int c = 0; c < 4; ++c)
            QVERIFY2(std::sqrt(squared_error[c] / pixels) < bound,
                     qPrintable(QString("channel %1: %2").arg(c).arg(std::sqrt(squared_error[c] / pixels))));
        // Error diffusion keeps each channel's mean; without it, every pixel
        // is near its own entry.
        if (!octree)
            for (double d : mean_difference)
                QVERIFY(std::abs(d / pixels) < 1.0);
        // Both median cut gradients are opaque, so building and dithering the palette must not
        // have lowered any entry's alpha.
        if (!octree) {
            for (int e = 0; e < entries; ++e)
                QCOMPARE(quint8(out.palette[4 * e + 3]), quint8(255));
        }
    }

    // Grey between the two entries of a black, grey and white picture: error
    // diffusion mixes both entries over the grey band, the octree gives the
    // whole band one entry.
    void dithering_only_without_alpha()
    {
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 48 * 48; ++i) {
            const int x = i % 48;
            const std::uint8_t v = x < 16 ? 0 : x < 32 ? 128 : 255;
            px.insert(px.end(), {v, v, v, 255});
        }
        const PaletteImage dithered = _quantise_median_cut_dithered(px.data(), 48, 48, 2);
        const PaletteImage plain = _quantise_fast_octree(px.data(), 48, 48, 2);
        std::set<int> dithered_grey, plain_grey;
        for (int i = 0; i < 48 * 48; ++i)
            if (i % 48 >= 16 && i % 48 < 32) {
                dithered_grey.insert(quint8(dithered.indices[i]));
                plain_grey.insert(quint8(plain.indices[i]));
            }
        QCOMPARE(dithered_grey.size(), std::size_t(2));
        QCOMPARE(plain_grey.size(), std::size_t(1));
    }
};

TIDYFOLD_TEST_CLASS(PaletteQuantiserTest);
#include "test_palette_quantiser.moc"
