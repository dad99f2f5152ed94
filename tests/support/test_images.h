#pragma once

// Images made in code for the image tests.

#include <QByteArray>
#include <QImage>

namespace tavi::test {

// The image in `format` ("png", "jpeg", "bmp"…); `quality` as QImageWriter takes it.
QByteArray encodeImage(const QImage& image, const char* format, int quality = -1);

// A phone photo taken sideways: 400 × 300 stored pixels with EXIF orientation 6 (to be shown turned 90°
// clockwise), the camera make "TestCam" and a GPS position in its EXIF block. A red 100 × 75 block sits at
// the stored top-left corner and a blue one at the bottom-right; upright the picture is 300 × 400 with red at
// the top-right.
QByteArray sidewaysPhotoJpeg();
// The bytes of that photo's GPS latitude, as they sit in its EXIF block.
QByteArray sidewaysPhotoGpsLatitude();

// An RGB PNG of `size` (mid grey) whose data holds only its first `rows` rows, so a huge size costs a
// few bytes: the header tells the truth, the pixel data ends early. With all rows it is a whole image.
QByteArray greyPng(QSize size, int bitDepth = 8, int rows = 1);

} // namespace tavi::test
