/*
 * Keeps one process-wide layer, made on first use and read or replaced atomically. Each free
 * function takes its own copy of the pointer, which keeps the layer alive for the whole call, and
 * returns false when no layer is set.
 */
#include "media/gpu/gpulayer.h"

#include <atomic>

namespace Yx {

namespace {

std::shared_ptr<GpuLayer> &slot()
{
    static std::shared_ptr<GpuLayer> layer = makeDefaultGpuLayer();
    return layer;
}

} // namespace

GpuLayer::~GpuLayer() = default;

std::shared_ptr<GpuLayer> gpuLayer()
{
    return std::atomic_load(&slot());
}

std::shared_ptr<GpuLayer> setGpuLayer(std::shared_ptr<GpuLayer> layer)
{
    return std::atomic_exchange(&slot(), std::move(layer));
}

bool gpuUsable()
{
    const auto layer = gpuLayer();
    return layer && layer->usable();
}

bool decodeYuvGpu(const unsigned char *yuy2, int width, int height, unsigned char *bgrOut)
{
    const auto layer = gpuLayer();
    return layer && layer->decodeYuv(yuy2, width, height, bgrOut);
}

bool filtersGpu(const unsigned char *bgrIn, unsigned char *bgrOut, int width, int height,
                int brightness, int contrast, int hue, int saturation)
{
    const auto layer = gpuLayer();
    if (!layer)
        return false;
    // Maps settings from -100 to 100 to kernel values. For example, brightness 50 gives 127.5,
    // contrast 50 gives 1 + 2.5 + 1 = 4.5, hue 50 gives 90 and saturation 50 gives 0.5.
    return layer->filters(bgrIn, bgrOut, width, height, float(2.55 * brightness),
                          float(1.0 + 0.05 * contrast + 0.0004 * contrast * contrast), float(1.8 * hue),
                          float(saturation / 100.0));
}

} // namespace Yx
