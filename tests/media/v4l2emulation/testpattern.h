#pragma once

// The pictures an emulated camera sends: bars that a wrong row stride
// slants, a wrong size cuts and a wrong colour order recolours, and a strip
// of 16 blocks that carries the frame's sequence number in binary, so that
// a test can check the picture and the order of every decoded frame.

#include <opencv2/core/mat.hpp>

#include <QtGlobal>

#include <vector>

namespace V4l2Emulation {

class TestPattern
{
public:
    // Frame `sequence` of a camera, 8-bit BGR; grey cameras give B = G = R.
    static cv::Mat picture(bool colour, int width, int height, quint32 sequence);

    // The sequence number carried by a decoded picture; false when its
    // strip cannot be read (a picture that is not the pattern).
    static bool readSequence(const cv::Mat &bgr, quint32 &sequence);

    // Mean absolute difference per channel between a decoded picture and
    // the pattern it should show (255 when the sizes differ).
    static double difference(const cv::Mat &decoded, bool colour, quint32 sequence);

    // YUYV with the ITU-R BT.601 studio-range formula, rows of
    // `bytesPerLine` bytes (padding left at 0x80); width must be even.
    static void encodeYuyv(const cv::Mat &bgr, int bytesPerLine, unsigned char *out);
};

} // namespace V4l2Emulation
