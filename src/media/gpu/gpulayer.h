#pragma once

#include <memory>

namespace Yx {

// The operations the program runs on a GPU: YUY2 decoding and the four
// colour adjustments. A failing call has already printed its CUDA error
// and returns false; the caller goes on with the CPU path.
class GpuLayer
{
public:
    virtual ~GpuLayer();
    // Whether a device can run the kernels.
    virtual bool usable() = 0;
    virtual bool decodeYuv(const unsigned char *yuy2, int width, int height, unsigned char *bgrOut) = 0;
    virtual bool filters(const unsigned char *bgrIn, unsigned char *bgrOut, int width, int height,
                         float brightness, float contrast, float hue, float saturation) = 0;
};

// The layer in use: the CUDA one when it was built, else one that is never usable.
std::shared_ptr<GpuLayer> gpuLayer();
// Replaces the layer in use (tests inject fakes); returns the previous one.
std::shared_ptr<GpuLayer> setGpuLayer(std::shared_ptr<GpuLayer> layer);

bool gpuUsable();
// One kernel call each, on the layer in use.
bool decodeYuvGpu(const unsigned char *yuy2, int width, int height, unsigned char *bgrOut);
// brightness, contrast, hue, saturation: the effective settings (-100 .. 100).
bool filtersGpu(const unsigned char *bgrIn, unsigned char *bgrOut, int width, int height,
                int brightness, int contrast, int hue, int saturation);

// The built-in layer (CUDA or none), defined by the build.
std::shared_ptr<GpuLayer> makeDefaultGpuLayer();

} // namespace Yx
