#include "media/gpu/gpulayer.h"

namespace Yx {

namespace {

// Build without the CUDA toolkit: no device is ever usable.
class NoGpuLayer final : public GpuLayer
{
public:
    bool usable() override { return false; }
    bool decodeYuv(const unsigned char *, int, int, unsigned char *) override { return false; }
    bool filters(const unsigned char *, unsigned char *, int, int, float, float, float, float) override
    {
        return false;
    }
};

} // namespace

std::shared_ptr<GpuLayer> makeDefaultGpuLayer()
{
    return std::make_shared<NoGpuLayer>();
}

} // namespace Yx
