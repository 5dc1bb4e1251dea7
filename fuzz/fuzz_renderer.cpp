// The camera sample renderer: YUY2 and MJPG samples of any length and
// content, for any format size, decode to a picture of the format or are
// refused, with the mirrors and the filter chain on or off.
// Input: 1 byte of switches (bit 0 MJPG, 1 mirror X, 2 mirror Y, 3 filters),
// 2 bytes width - 1 and 2 bytes height - 1 (little-endian, 9 bits used),
// 1 byte of filter strength, then the sample.
#include "fuzzsupport.h"

#include "media/capture/capturelayer.h"
#include "media/captureformat.h"
#include "media/managerfilter.h"
#include "media/renderer.h"

#include <QObject>

#include <cstdint>

namespace {

struct Checked : QObject
{
    int width = 0, height = 0, frames = 0;
    void take(const Yx::Frame &frame)
    {
        FUZZ_CHECK(frame.image.cols == width && frame.image.rows == height);
        FUZZ_CHECK(frame.image.type() == CV_8UC3);
        ++frames;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return 0;
    const std::uint8_t switches = data[0];
    auto format = QSharedPointer<Yx::DeviceComponent::CaptureFormat>::create(0);
    format->subtype = (switches & 1) ? Yx::Capture::SubtypeMjpg : Yx::Capture::SubtypeYuy2;
    format->width = 1 + (data[1] | ((data[2] & 1) << 8));
    format->height = 1 + (data[3] | ((data[4] & 1) << 8));
    const int strength = int(data[5] % 201) - 100;

    static Yx::DeviceComponent::Renderer renderer;
    static Checked sink;
    static bool connected = false;
    if (!connected) {
        QObject::connect(&renderer, &Yx::DeviceComponent::Renderer::onFrame, &sink, &Checked::take,
                         Qt::DirectConnection);
        connected = true;
    }
    renderer.setFormat(format);
    renderer.setRenderProperties(false, switches & 2, switches & 4);
    const bool filters = switches & 8;
    for (int id = Yx::ManagerFilter::BRIGHTNESS; id <= Yx::ManagerFilter::SATURATION; ++id)
        renderer.filters()->setFilter(id, strength, filters);
    sink.width = format->width;
    sink.height = format->height;

    const int before = sink.frames;
    const qint32 result = renderer.bufferCB(0.0, data + 6, long(size - 6));
    FUZZ_CHECK((result == Yx::Capture::Ok) == (sink.frames == before + 1));
    return 0;
}
