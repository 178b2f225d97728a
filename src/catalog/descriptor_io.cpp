/*
 * Serves Exiv2's stream calls from a regular file that is already open. Reads go through pread at
 * a position kept in this object, so the descriptor's own offset plays no part; seeking moves that
 * position, and mapping is a full read into a buffer. The writing calls report nothing written or
 * throw. The function at the end opens a path and hands the new reader to its caller.
 */
#include "catalog/descriptor_io.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace tidyfold {

DescriptorIo::DescriptorIo(platform::RegularFile file, const QString &path)
    : m_file(std::move(file)), m_path(QFile::encodeName(path).toStdString())
{
}

int DescriptorIo::open()
{
    m_position = 0;
    m_eof = false;
    m_error = 0;
    return m_file.ok() ? 0 : 1;
}

// The descriptor stays open until the object goes, so a reader may open again.
int DescriptorIo::close() { return 0; }

long DescriptorIo::write(const Exiv2::byte *, long) { return 0; }
long DescriptorIo::write(Exiv2::BasicIo &) { return 0; }
int DescriptorIo::putb(Exiv2::byte) { return EOF; }

void DescriptorIo::transfer(Exiv2::BasicIo &)
{
    throw Exiv2::Error(Exiv2::kerErrorMessage, "the file is open for reading only");
}

long DescriptorIo::read(Exiv2::byte *buf, long rcount)
{
    if (!m_file.ok() || rcount <= 0)
        return 0;
    long done = 0;
    while (done < rcount) {
        // pread may deliver less than asked: of 100 bytes it may give 60, and the next turn asks
        // for 40 at position + 60.
        const ssize_t n = ::pread(m_file.fd.get(), buf + done, std::size_t(rcount - done), off_t(m_position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = errno;
            break;
        }
        if (n == 0) {
            // Set when a read meets the end, not when it stops exactly there: reading 10 bytes of
            // a 10-byte file leaves it false.
            m_eof = true;
            break;
        }
        done += long(n);
    }
    m_position += done;
    return done;
}

Exiv2::DataBuf DescriptorIo::read(long rcount)
{
    Exiv2::DataBuf buf(rcount > 0 ? rcount : 0);
    // A short read lowers size_, so the caller sees just the bytes that arrived.
    buf.size_ = read(buf.pData_, rcount);
    return buf;
}

int DescriptorIo::getb()
{
    Exiv2::byte b = 0;
    // The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for EOF.
    return read(&b, 1) == 1 ? int(b) : EOF;
}

int DescriptorIo::seek(long offset, Position pos)
{
    long base = 0;
    if (pos == cur)
        base = m_position;
    else if (pos == end)
        base = long(m_file.size);
    const long target = base + offset;
    // A target before the start is refused and the position stays as it was; the size itself is a
    // valid target.
    if (target < 0)
        return 1;
    m_position = target;
    m_eof = target > long(m_file.size);
    return m_eof ? 1 : 0;
}

Exiv2::byte *DescriptorIo::mmap(bool isWriteable)
{
    if (isWriteable)
        throw Exiv2::Error(Exiv2::kerErrorMessage, "the file is open for reading only");
    // Read, not mapped: a mapped file cut short by another program would
    // end this one with SIGBUS.
    m_mapped.assign(std::size_t(m_file.size), 0);
    // read() moves the position, and Exiv2 expects mapping to leave it alone, so it is put back.
    const long keep = m_position;
    m_position = 0;
    const long done = read(m_mapped.data(), long(m_mapped.size()));
    m_position = keep;
    m_eof = false;
    // The size dates from the opening; a file that has shrunk since gives a short read, which must
    // not pass as a tail of zeros.
    if (done != long(m_mapped.size()))
        throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
    return m_mapped.data();
}

int DescriptorIo::munmap()
{
    // The pointer mmap() gave out is invalid from here on.
    m_mapped.clear();
    m_mapped.shrink_to_fit();
    return 0;
}

long DescriptorIo::tell() const { return m_position; }
size_t DescriptorIo::size() const { return size_t(m_file.size); }
bool DescriptorIo::isopen() const { return m_file.ok(); }
int DescriptorIo::error() const { return m_error; }
bool DescriptorIo::eof() const { return m_eof; }
std::string DescriptorIo::path() const { return m_path; }

Exiv2::BasicIo::AutoPtr open_regular_exif_io(const QString &path, QString *error)
{
    platform::RegularFile file = platform::open_regular_file(path);
    if (!file.ok()) {
        if (error)
            *error = file.error_text();
        return Exiv2::BasicIo::AutoPtr();
    }
    return Exiv2::BasicIo::AutoPtr(new DescriptorIo(std::move(file), path));
}

}  // namespace tidyfold
