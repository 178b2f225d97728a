#pragma once
// The entropy-coded data of a JPEG scan, shared by the codec's layout reader and
// the integrity check.
#include <QtGlobal>

namespace tidyfold {

// The offset of the marker that ends the entropy-coded data starting at `pos`
// (its 0xFF byte), or -1 when the data ends first. Stuffed zero bytes, restart
// markers and fill bytes are part of the data. `b` is the bytes in memory or
// anything that hands out the byte at an offset with b[pos].
template <class Bytes>
qsizetype jpeg_entropy_data_end(const Bytes &b, qsizetype size, qsizetype pos)
{
    while (pos + 1 < size) {
        if (static_cast<unsigned char>(b[pos]) == 0xFF) {
            const unsigned char next = static_cast<unsigned char>(b[pos + 1]);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            if (next == 0xFF) {
                ++pos;
                continue;
            }
            return pos;
        }
        ++pos;
    }
    return -1;
}

}  // namespace tidyfold
