#pragma once

#include <cstddef>
#include <vector>

namespace cv {
class Mat;
}

namespace Yx {

// Compresses 8-bit BGR pictures to baseline JPEG (4:2:0) with TurboJPEG. One
// encoder per thread.
class JpegEncoder
{
public:
    // `quality` 1 to 100.
    explicit JpegEncoder(int quality = 90);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;

    // Replaces `jpeg` with the compressed picture; false (and `jpeg` empty)
    // when the picture is not 8-bit BGR or the compression failed.
    bool encode(const cv::Mat &bgr, std::vector<unsigned char> &jpeg);

private:
    void *m_handle = nullptr; // tjhandle
    std::vector<unsigned char> m_buffer;
    int m_quality;
};

} // namespace Yx
