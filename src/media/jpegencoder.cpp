#include "media/jpegencoder.h"

#include <opencv2/core/mat.hpp>

#include <turbojpeg.h>

namespace Yx {

JpegEncoder::JpegEncoder(int quality) : m_handle(tjInitCompress()), m_quality(quality) {}

JpegEncoder::~JpegEncoder()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

bool JpegEncoder::encode(const cv::Mat &bgr, std::vector<unsigned char> &jpeg)
{
    jpeg.clear();
    if (!m_handle || bgr.empty() || bgr.type() != CV_8UC3)
        return false;
    // The scratch buffer is sized for the worst case once, so TurboJPEG never
    // reallocates it; the result is the compressed bytes only.
    const size_t worst = tjBufSize(bgr.cols, bgr.rows, TJSAMP_420);
    if (m_buffer.size() < worst)
        m_buffer.resize(worst);
    unsigned char *out = m_buffer.data();
    unsigned long size = m_buffer.size();
    if (tjCompress2(static_cast<tjhandle>(m_handle), bgr.data, bgr.cols, int(bgr.step), bgr.rows, TJPF_BGR, &out,
                    &size, TJSAMP_420, m_quality, TJFLAG_NOREALLOC) != 0)
        return false;
    jpeg.assign(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(size));
    return true;
}

} // namespace Yx
