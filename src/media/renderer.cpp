/*
 * Decodes each camera sample into a BGR cv::Mat, mirrors it when asked, passes it through the
 * filter chain and emits it as a timestamped Frame through onFrame. The format sits behind a
 * mutex, and bufferCB copies the shared pointer once per sample, so setFormat can swap it between
 * samples without touching one being decoded. The render flags are atomics that
 * setRenderProperties stores and bufferCB reads once per sample. The TurboJPEG handle lives from
 * the constructor to the destructor.
 */
#include "media/renderer.h"
#include "media/logging.h"

#include "media/capture/capturelayer.h"
#include "media/captureformat.h"
#include "media/gpu/gpulayer.h"
#include "media/managerfilter.h"
#include "media/yuy2.h"

#include <QDebug>
#include <QMutexLocker>

#include <opencv2/core.hpp>

#include <turbojpeg.h>

namespace Yx {
namespace DeviceComponent {

// A null chain is replaced by an empty one, so m_filters is never null and bufferCB calls apply
// without a check. If tjInitDecompress fails the handle stays null, and then every MJPG sample
// fails.
Renderer::Renderer(QSharedPointer<ManagerFilter> filters, QObject *parent)
    : QObject(parent), m_filters(filters ? filters : QSharedPointer<ManagerFilter>::create()),
      m_decompressor(tjInitDecompress())
{
}

Renderer::~Renderer()
{
    if (m_decompressor)
        tjDestroy(m_decompressor);
}

void Renderer::setFormat(QSharedPointer<CaptureFormat> format)
{
    QMutexLocker lock(&m_formatLock);
    m_format = std::move(format);
}

QSharedPointer<CaptureFormat> Renderer::format() const
{
    QMutexLocker lock(&m_formatLock);
    return m_format;
}

void Renderer::setRenderProperties(bool gpuDecoded, bool mirrorX, bool mirrorY)
{
    m_gpuDecoded = gpuDecoded;
    m_mirrorX = mirrorX;
    m_mirrorY = mirrorY;
}

qint32 Renderer::bufferCB(double sampleTime, const unsigned char *buffer, long length)
{
    Q_UNUSED(sampleTime)
    const QSharedPointer<CaptureFormat> format = this->format();
    if (!format || !buffer || format->width <= 0 || format->height <= 0)
        return Capture::InvalidPointer;
    const int width = format->width, height = format->height;

    Frame frame;
    frame.timestamp = time_stamp::now();
    cv::Mat picture;
    if (format->subtype == Capture::SubtypeYuy2) {
        // YUY2 takes two bytes a pixel, so a 640 by 480 sample needs at least 614,400 bytes.
        if (length < long(width) * height * 2) {
            qCDebug(lcMedia) << "Sample is shorter than its format";
            return Capture::Failure;
        }
        // When decodeYuvGpu returns false, the CPU conversion writes the picture instead.
        const bool gpu = m_gpuDecoded && gpuUsable();
        // The CPU conversion writes every pixel of an even width; the GPU
        // kernel leaves partial blocks alone, so those start black.
        picture = (gpu || width % 2) ? cv::Mat::zeros(height, width, CV_8UC3) : cv::Mat(height, width, CV_8UC3);
        if (!gpu || !decodeYuvGpu(buffer, width, height, picture.data))
            decodeYuy2(buffer, width, height, picture);
    } else if (format->subtype == Capture::SubtypeMjpg) {
        if (!m_decompressor)
            return Capture::Failure;
        int jpegWidth = 0, jpegHeight = 0, subsampling = 0, colourspace = 0;
        unsigned char *jpeg = const_cast<unsigned char *>(buffer); // TurboJPEG 2 takes non-const
        // The header is read first so that a picture whose size differs from the format is dropped
        // before tjDecompress2 writes rows into a buffer sized for the format. The pitch of 0
        // below means width times 3 bytes.
        if (length <= 0 ||
            tjDecompressHeader3(m_decompressor, jpeg, (unsigned long)length, &jpegWidth, &jpegHeight, &subsampling,
                                &colourspace) != 0 ||
            jpegWidth != width || jpegHeight != height) {
            qCDebug(lcMedia) << "Sample doesn't hold a picture of its format";
            return Capture::Failure;
        }
        // Every row is written unless decoding fails outright, which drops the sample.
        picture.create(height, width, CV_8UC3);
        if (tjDecompress2(m_decompressor, jpeg, (unsigned long)length, picture.data, width, 0, height, TJPF_BGR,
                          TJFLAG_FASTDCT) != 0 &&
            tjGetErrorCode(m_decompressor) == TJERR_FATAL) {
            // Warnings (a truncated scan, say) still give a usable picture.
            qCDebug(lcMedia) << "Sample couldn't be decompressed:" << tjGetErrorStr2(m_decompressor);
            return Capture::Failure;
        }
    } else {
        qCDebug(lcMedia) << "Media type not supported";
        return Capture::NotImplemented;
    }

    // The flags are read once so the test and the flip code agree. Code 1 flips left to right, 0
    // flips top to bottom and -1 flips both.
    const bool mx = m_mirrorX, my = m_mirrorY;
    if (mx || my)
        cv::flip(picture, picture, mx && my ? -1 : (mx ? 1 : 0)); // in place: the picture is ours alone
    frame.image = m_filters->apply(picture);
    emit onFrame(frame);
    return Capture::Ok;
}

} // namespace DeviceComponent
} // namespace Yx
