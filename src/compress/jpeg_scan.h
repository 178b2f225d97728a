#pragma once
// The markers of a JPEG file, met in order as its bytes come in: the one walk
// of a JPEG's markers behind the codec's layout and header readers and the
// integrity check's walk and data read.
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace tidyfold {

// One marker as the walk meets it.
struct JpegMarker {
    quint8 code = 0;
    qsizetype lead = 0;   // where its bytes begin (its fill bytes, then 0xFF and the code)
    qsizetype start = 0;  // the 0xFF right before its code
    // After its segment (a marker without a length: after its code). For a
    // scan's header the entropy-coded data starts there.
    qsizetype end = 0;
    // The bytes right before it that are padding, not a scan's own data: a
    // run of one even byte value (zero bytes, spaces...) of any length. A
    // Huffman encoder fills the last byte of a scan's data (and of each
    // restart interval) with 1 bits, so that byte is odd unless the data
    // happened to end on a byte boundary; a run of an odd value may end the
    // data. An arithmetic encoder drops the zero bytes its data would end
    // with, and ends on any other value: there only zero bytes are padding.
    qsizetype padding = 0;
};

// Reads a JPEG's markers from its bytes, fed piece by piece in file order
// from offset 0. A segment is skipped by its length, a scan's entropy-coded
// data up to the first marker that is neither a stuffed zero nor a restart;
// stray bytes before a marker are skipped, as the JPEG decoder skips them.
// The walk stops at the end marker.
class JpegMarkerScanner {
public:
    // Where the bytes fed so far end.
    enum class Place {
        NotJpeg,      // the first two bytes are not a start-of-image marker
        BeforeScan,   // between segments, before the first scan
        InSegment,    // inside a marker segment
        InScan,       // inside a scan's entropy-coded data
        AfterScan,    // between segments after a scan
        EndMarker,    // at the end marker: the walk is over
        BadLength,    // a segment's length is below 2: no decoder reads on
        Stopped,      // the caller stopped the walk
    };

    // Feeds the next `n` bytes; calls on_marker(const JpegMarker &) for each
    // marker met, which returns false to stop the walk. The start-of-image
    // marker is not reported. Returns how many of the bytes were read (all
    // unless the walk ended in them).
    template <class Fn>
    qsizetype feed(const unsigned char *data, qsizetype n, Fn &&on_marker)
    {
        qsizetype i = 0;
        while (i < n && m_state != State::Done) {
            if (m_state == State::Payload) {
                const qsizetype step = std::min(n - i, m_remaining);
                i += step;
                m_offset += step;
                m_remaining -= step;
                if (m_remaining == 0)
                    m_state = m_marker.code == 0xDA ? State::Data : State::Markers;
                continue;
            }
            if (m_state == State::Data) {
                // The data up to the next 0xFF byte, at once.
                const auto *ff = static_cast<const unsigned char *>(std::memchr(data + i, 0xFF, std::size_t(n - i)));
                const qsizetype stop = ff ? qsizetype(ff - data) : n;
                take_run(data + i, stop - i);
                m_offset += stop - i;
                i = stop;
                if (i == n)
                    break;
            }
            const unsigned char c = data[i++];
            if (!step(c, on_marker))
                m_state = State::Done;
            ++m_offset;
        }
        return i;
    }

    Place place() const { return m_over ? m_final : place_of_state(); }
    bool over() const { return m_over; }  // the walk ended: further bytes are not read

private:
    enum class State { Soi0, Soi1, Markers, Ff, Length0, Length1, Payload, Data, DataFf, Done };

    Place place_of_state() const
    {
        switch (m_state) {
        case State::Soi0:
        case State::Soi1:
            return Place::NotJpeg;
        case State::Length0:
        case State::Length1:
        case State::Payload:
            return Place::InSegment;
        case State::Data:
        case State::DataFf:
            return Place::InScan;
        default:
            return m_saw_scan ? Place::AfterScan : Place::BeforeScan;
        }
    }

    // A run of bytes that are not 0xFF, taken into the run of one value
    // that the bytes before a marker end with.
    void take_run(const unsigned char *bytes, qsizetype n)
    {
        if (n <= 0)
            return;
        const unsigned char last = bytes[n - 1];
        qsizetype same = 1;
        while (same < n && bytes[n - 1 - same] == last)
            ++same;
        if (same == n && m_run_length > 0 && m_run_value == last)
            m_run_length += n;
        else
            m_run_length = same;
        m_run_value = last;
    }

    void reset_run() { m_run_length = 0; }

    qsizetype run_padding() const
    {
        if (m_arithmetic)
            return m_run_value == 0 ? m_run_length : 0;
        return m_run_value % 2 == 0 ? m_run_length : 0;
    }

    template <class Fn>
    bool step(unsigned char c, Fn &&on_marker)
    {
        switch (m_state) {
        case State::Soi0:
            if (c != 0xFF)
                return stop_not_jpeg();
            m_state = State::Soi1;
            return true;
        case State::Soi1:
            if (c != 0xD8)
                return stop_not_jpeg();
            m_state = State::Markers;
            return true;
        case State::Markers:
            if (c == 0xFF) {
                m_lead = m_offset;
                m_state = State::Ff;
            } else {
                take_run(&c, 1);  // a stray byte
            }
            return true;
        case State::Data:
            if (c == 0xFF) {
                m_lead = m_offset;
                m_state = State::DataFf;
            }
            return true;
        case State::Ff:
        case State::DataFf: {
            const bool in_data = m_state == State::DataFf;
            if (c == 0xFF)
                return true;  // fill byte
            if (c == 0x00) {
                // A stuffed zero: scan data, or two stray bytes.
                reset_run();
                m_state = in_data ? State::Data : State::Markers;
                return true;
            }
            m_marker = JpegMarker{};
            m_marker.code = c;
            m_marker.lead = m_lead;
            m_marker.start = m_offset - 1;
            m_marker.end = m_offset + 1;
            m_marker.padding = run_padding();
            reset_run();
            const bool restart = c >= 0xD0 && c <= 0xD7;
            if (in_data && restart) {
                m_state = State::Data;
                return on_marker(m_marker);
            }
            if (c == 0xD9) {
                on_marker(m_marker);
                return finish(Place::EndMarker);
            }
            if (c == 0xD8 || c == 0x01 || restart) {
                m_state = State::Markers;  // no length
                return on_marker(m_marker) || finish(Place::Stopped);
            }
            m_state = State::Length0;
            return true;
        }
        case State::Length0:
            m_length = qsizetype(c) << 8;
            m_state = State::Length1;
            return true;
        case State::Length1: {
            m_length |= c;
            if (m_length < 2)
                return finish(Place::BadLength);
            m_marker.end = m_marker.start + 2 + m_length;
            if (m_marker.code == 0xDA)
                m_saw_scan = true;
            // The frame header says how the scans are coded.
            if (m_marker.code >= 0xC9 && m_marker.code <= 0xCF && m_marker.code != 0xCC)
                m_arithmetic = true;
            if (!on_marker(m_marker))
                return finish(Place::Stopped);
            m_remaining = m_length - 2;
            m_state = m_remaining > 0 ? State::Payload : m_marker.code == 0xDA ? State::Data : State::Markers;
            return true;
        }
        case State::Payload:
        case State::Done:
            break;
        }
        return false;
    }

    bool stop_not_jpeg() { return finish(Place::NotJpeg); }

    // The walk is over, at `place`; false, for the step that ends it.
    bool finish(Place place)
    {
        m_over = true;
        m_final = place;
        return false;
    }

    State m_state = State::Soi0;
    bool m_over = false;
    Place m_final = Place::NotJpeg;
    qsizetype m_offset = 0;
    qsizetype m_lead = 0;
    qsizetype m_length = 0;
    qsizetype m_remaining = 0;
    unsigned char m_run_value = 0;
    qsizetype m_run_length = 0;
    bool m_saw_scan = false;
    bool m_arithmetic = false;
    JpegMarker m_marker;
};

// Walks the JPEG in the `size` bytes at `data` at once; see JpegMarkerScanner.
template <class Fn>
JpegMarkerScanner::Place walk_jpeg_markers(const char *data, qsizetype size, Fn &&on_marker)
{
    JpegMarkerScanner scanner;
    scanner.feed(reinterpret_cast<const unsigned char *>(data), size, on_marker);
    return scanner.place();
}

}  // namespace tidyfold
