/*
 * Draws the frames an emulated camera sends and checks them back on the test side. picture()
 * paints eight bars in the upper half, the same bars mirrored below them, and a bottom strip of 16
 * blocks that spell the sequence number, most significant bit first. readSequence() reads that
 * strip back from a decoded frame, and difference() re-renders the expected frame at the decoded
 * size and averages the per-channel error. encodeYuyv() turns the BGR picture into padded YUYV
 * rows for the emulated driver.
 */
#include "testpattern.h"

#include <opencv2/core.hpp>

#include <cstring>

namespace V4l2Emulation {

namespace {

// Block count of the bottom strip, one block per sequence bit, so sequence numbers are read modulo
// 65536.
constexpr int kBits = 16;

const cv::Scalar colourBars[8] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                  {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
// Studio-range grey levels from 235 down to 20, for cameras that send neutral chroma.
const int greyBars[8] = {235, 200, 170, 140, 110, 80, 50, 20};

int stripTop(int height)
{
    // The strip takes the bottom eighth: for a height of 480 it starts at row 420 and is 60 rows
    // tall.
    return height - height / 8;
}

cv::Rect block(int width, int height, int i)
{
    // Integer division spreads any remainder across the blocks: at width 640 each block is 40
    // pixels, and the last one ends exactly at the width.
    const int x0 = width * i / kBits, x1 = width * (i + 1) / kBits;
    return {x0, stripTop(height), x1 - x0, height - stripTop(height)};
}

inline unsigned char clampByte(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

cv::Mat TestPattern::picture(bool colour, int width, int height, quint32 sequence)
{
    cv::Mat m(height, width, CV_8UC3, cv::Scalar::all(0));
    const int middle = height / 2, strip = stripTop(height);
    for (int i = 0; i < 8; ++i) {
        const cv::Scalar c = colour ? colourBars[i] : cv::Scalar::all(greyBars[i]);
        const int x0 = width * i / 8, x1 = width * (i + 1) / 8;
        // Upper half left to right, lower half right to left.
        m(cv::Rect(x0, 0, x1 - x0, middle)).setTo(c);
        // Mirrored bars: bar 0 of the lower half runs from width - x1 to width - x0, so at width
        // 640 it covers columns 560..639.
        m(cv::Rect(width - x1, middle, x1 - x0, strip - middle)).setTo(c);
    }
    for (int i = 0; i < kBits; ++i) {
        // Block 0 carries bit 15: for sequence 5 only blocks 13 and 15 are bright (235), and the
        // rest are 16.
        const bool bit = (sequence >> (kBits - 1 - i)) & 1u;
        m(block(width, height, i)).setTo(cv::Scalar::all(bit ? 235 : 16));
    }
    return m;
}

bool TestPattern::readSequence(const cv::Mat &bgr, quint32 &sequence)
{
    // At least 64 columns and 32 rows make every block at least 4 pixels wide and the strip at
    // least 4 rows tall, so the inner quarter-inset rectangle is never empty.
    if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols < kBits * 4 || bgr.rows < 32)
        return false;
    quint32 value = 0;
    for (int i = 0; i < kBits; ++i) {
        const cv::Rect r = block(bgr.cols, bgr.rows, i);
        // The middle of the block: clear of compression ringing at its edges.
        const cv::Rect inner(r.x + r.width / 4, r.y + r.height / 4, r.width / 2, r.height / 2);
        const cv::Scalar mean = cv::mean(bgr(inner));
        const double level = (mean[0] + mean[1] + mean[2]) / 3;
        // Levels above 170 read as 1 and below 85 as 0; a level in between means the strip was not
        // found, so the whole read fails.
        if (level > 170)
            value |= 1u << (kBits - 1 - i);
        else if (level >= 85)
            return false;
    }
    sequence = value;
    return true;
}

double TestPattern::difference(const cv::Mat &decoded, bool colour, quint32 sequence)
{
    if (decoded.empty() || decoded.type() != CV_8UC3)
        return 255;
    const cv::Mat expected = picture(colour, decoded.cols, decoded.rows, sequence);
    // The L1 norm sums every channel's absolute error; dividing by pixels * 3 gives the mean per
    // channel. A perfect decode gives 0.
    return cv::norm(decoded, expected, cv::NORM_L1) / double(decoded.total() * 3);
}

void TestPattern::encodeYuyv(const cv::Mat &bgr, int bytesPerLine, unsigned char *out)
{
    const int width = bgr.cols, height = bgr.rows;
    const auto luma = [](int r, int g, int b) { return clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
    for (int y = 0; y < height; ++y) {
        const unsigned char *p = bgr.ptr<unsigned char>(y);
        unsigned char *o = out + size_t(y) * bytesPerLine;
        // Bytes past width * 2 up to bytesPerLine get 0x80; when the row has no padding, the
        // length is 0 and nothing is written.
        std::memset(o + width * 2, 0x80, size_t(bytesPerLine - width * 2));
        for (int x = 0; x < width; x += 2, p += 6, o += 4) {
            // Chroma uses the pair's average, rounded up at .5: blue values 10 and 11 give 11.
            const int b = (p[0] + p[3] + 1) / 2, g = (p[1] + p[4] + 1) / 2, r = (p[2] + p[5] + 1) / 2;
            o[0] = luma(p[2], p[1], p[0]);
            // For white, U is (-38 - 74 + 112) * 255 = 0, giving (0 + 128) >> 8 + 128 = 128, and
            // luma is (220 * 255 + 128) >> 8 + 16 = 235.
            o[1] = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            o[2] = luma(p[5], p[4], p[3]);
            o[3] = clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

} // namespace V4l2Emulation
