#pragma once
// The toolkit's picture loader: decodes a picture file by its content, whatever its name ends
// with. A null image when the file is missing or cannot be decoded.
#include <QImage>
#include <string_view>

QImage LoadPicture(std::string_view path);
