#pragma once
// Exiv2 reading a file through one descriptor of ours: the regular file
// opened without waiting and checked (platform/regular_file.h), so the
// metadata reader never blocks on a fifo found in a photo's place and never
// opens the path a second time. Read-only; safe on any thread (one reader
// per object).
#include "platform/regular_file.h"

#include <QString>
#include <exiv2/exiv2.hpp>
#include <vector>

namespace tidyfold {

class DescriptorIo : public Exiv2::BasicIo {
public:
    DescriptorIo(platform::RegularFile file, const QString &path);

    int open() override;
    int close() override;
    long write(const Exiv2::byte *data, long wcount) override;
    long write(Exiv2::BasicIo &src) override;
    int putb(Exiv2::byte data) override;
    Exiv2::DataBuf read(long rcount) override;
    long read(Exiv2::byte *buf, long rcount) override;
    int getb() override;
    void transfer(Exiv2::BasicIo &src) override;
    int seek(long offset, Position pos) override;
    Exiv2::byte *mmap(bool isWriteable = false) override;
    int munmap() override;
    long tell() const override;
    size_t size() const override;
    bool isopen() const override;
    int error() const override;
    bool eof() const override;
    std::string path() const override;

private:
    platform::RegularFile m_file;
    std::string m_path;
    long m_position = 0;
    bool m_eof = false;
    int m_error = 0;
    std::vector<Exiv2::byte> m_mapped;  // the whole file, for readers that map it
};

// A reader of the regular file at `path`, or null (with `*error` set when
// given) when it cannot be opened or is not a regular file.
Exiv2::BasicIo::AutoPtr open_regular_exif_io(const QString &path, QString *error = nullptr);

}  // namespace tidyfold
