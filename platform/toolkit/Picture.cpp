#include "platform/toolkit/Picture.h"

#include <QImageReader>

QImage LoadPicture(std::string_view path) {
    QImageReader reader(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    // Picture files travel under other extensions (".dat"): the bytes decide.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}
