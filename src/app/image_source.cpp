#include "app/image_source.h"

#include "app/image_header.h"
#include "platform/regular_file.h"

#include <QFile>
#include <vips/vips.h>

namespace tidyfold {

VipsSource *open_regular_image_source(const QString &path)
{
    start_image_library();
    platform::RegularFile file = platform::open_regular_file(path);
    if (!file.ok()) {
        vips_error("tidyfold", "%s", qPrintable(file.error_text()));
        return nullptr;
    }
    // An empty file is no image; the library would also fail an assertion
    // mapping it from a descriptor.
    if (file.size <= 0) {
        vips_error("tidyfold", "%s", "the file is empty");
        return nullptr;
    }
    VipsSource *source = vips_source_new_from_descriptor(file.fd.get());
    if (!source)
        return nullptr;
    // The library either keeps a duplicate of the descriptor (ours is then
    // closed here) or takes ours over and closes it when the source goes.
    if (VIPS_CONNECTION(source)->close_descriptor == file.fd.get())
        file.fd.release();
    return source;
}

VipsSource *open_regular_image_source(const QByteArray &encoded_path)
{
    return open_regular_image_source(QFile::decodeName(encoded_path));
}

}  // namespace tidyfold
