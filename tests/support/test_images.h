#pragma once

// Images made in code for the image tests.

#include <QByteArray>
#include <QImage>

namespace tavi::test {

// The image in `format` ("png", "jpeg", "bmp"…); `quality` as QImageWriter takes it.
QByteArray encodeImage(const QImage& image, const char* format, int quality = -1);

// A phone photo taken sideways: 400 × 300 stored pixels with EXIF orientation 6 (to be shown turned 90°
// clockwise) and the camera make "TestCam" in its EXIF block. A red 100 × 75 block sits at the stored
// top-left corner and a blue one at the bottom-right; upright the picture is 300 × 400 with red at the
// top-right.
QByteArray sidewaysPhotoJpeg();

} // namespace tavi::test
