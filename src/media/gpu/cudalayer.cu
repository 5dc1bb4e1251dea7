// The CUDA layer: two kernels (YUY2 decoding, colour adjustments) and their
// host wrappers. Each wrapper call is self-contained: it allocates device
// buffers, copies in, runs one kernel, copies out and frees.
#include "media/gpu/gpulayer.h"
#include "media/huesaturationpixel.h"

#include <cuda_runtime.h>

#include <cstdio>
#include <mutex>

namespace {

const char *const kDecodeFile = "CameraManager/Yx/Model/scriptDecode";
const char *const kFiltersFile = "CameraManager/Yx/Model/scriptFilters";

// Prints the error of a failing runtime call; true when the call failed.
bool failed(cudaError_t result, const char *call, const char *file, int line)
{
    if (result == cudaSuccess)
        return false;
    std::fprintf(stderr, "CUDA error at %s:%d code=%d(%s) \"%s\" \n", file, line, static_cast<int>(result),
                 cudaGetErrorName(result), call);
    return true;
}

#define CUDA_FAILED(file, call) failed((call), #call, file, __LINE__)

__device__ inline unsigned char clampByte(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One thread per Y0 U Y1 V group (two pixels); the picture width is
// implied by the grid: gridDim.x * blockDim.x groups per row.
__global__ void kernelYuv(char *in, char *out)
{
    const int gx = blockIdx.x * blockDim.x + threadIdx.x;
    const int gy = blockIdx.y * blockDim.y + threadIdx.y;
    const int groups = gridDim.x * blockDim.x;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(in) + (gy * groups + gx) * 4;
    unsigned char *dst = reinterpret_cast<unsigned char *>(out) + (gy * groups + gx) * 6;
    const int d = src[1] - 128;
    const int e = src[3] - 128;
    for (int i = 0; i < 2; ++i) {
        const int c = 298 * (src[i * 2] - 16);
        dst[i * 3 + 0] = clampByte((c + 516 * d + 128) >> 8);
        dst[i * 3 + 1] = clampByte((c - 100 * d - 208 * e + 128) >> 8);
        dst[i * 3 + 2] = clampByte((c + 409 * e + 128) >> 8);
    }
}

// One thread per pixel: brightness/contrast, then hue and saturation.
__global__ void kernelFilters(char *in, char *out, float brightness, float contrast, float hue, float saturation)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    const int width = gridDim.x * blockDim.x;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(in) + (y * width + x) * 3;
    unsigned char *dst = reinterpret_cast<unsigned char *>(out) + (y * width + x) * 3;
    for (int i = 0; i < 3; ++i)
        dst[i] = clampByte(__float2int_rn(src[i] * contrast + brightness));
    Yx::hueSaturationPixel(dst, hue, saturation);
}

class CudaLayer final : public Yx::GpuLayer
{
public:
    bool usable() override
    {
        std::call_once(m_probed, [this] {
            int count = 0;
            m_usable = cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
            cudaGetLastError(); // clear the probe's error, if any
        });
        return m_usable;
    }

    bool decodeYuv(const unsigned char *yuy2, int width, int height, unsigned char *bgrOut) override
    {
        const size_t mem_size_in = size_t(width) * height * 2;
        const size_t mem_size_out = size_t(width) * height * 3;
        char *data_in = nullptr;
        char *data_out = nullptr;
        bool ok = !CUDA_FAILED(kDecodeFile, cudaMalloc((void **)&data_in, mem_size_in))
                  && !CUDA_FAILED(kDecodeFile, cudaMalloc((void **)&data_out, mem_size_out))
                  && !CUDA_FAILED(kDecodeFile, cudaMemcpy(data_in, yuy2, mem_size_in, cudaMemcpyHostToDevice));
        if (ok) {
            kernelYuv<<<dim3(width / 16, height / 8, 1), dim3(8, 8, 1)>>>(data_in, data_out);
            ok = !CUDA_FAILED(kDecodeFile, cudaGetLastError())
                 && !CUDA_FAILED(kDecodeFile, cudaMemcpy(bgrOut, data_out, mem_size_out, cudaMemcpyDeviceToHost));
        }
        if (data_in && CUDA_FAILED(kDecodeFile, cudaFree(data_in)))
            ok = false;
        if (data_out && CUDA_FAILED(kDecodeFile, cudaFree(data_out)))
            ok = false;
        return ok;
    }

    bool filters(const unsigned char *bgrIn, unsigned char *bgrOut, int width, int height, float brightness,
                 float contrast, float hue, float saturation) override
    {
        const size_t mem_size = size_t(width) * height * 3;
        char *data_in = nullptr;
        char *data_out = nullptr;
        bool ok = !CUDA_FAILED(kFiltersFile, cudaMalloc((void **)&data_in, mem_size))
                  && !CUDA_FAILED(kFiltersFile, cudaMalloc((void **)&data_out, mem_size))
                  && !CUDA_FAILED(kFiltersFile, cudaMemcpy(data_in, bgrIn, mem_size, cudaMemcpyHostToDevice))
                  && !CUDA_FAILED(kFiltersFile, cudaMemcpy(data_out, bgrIn, mem_size, cudaMemcpyHostToDevice));
        if (ok) {
            kernelFilters<<<dim3(width / 16, height / 8, 1), dim3(16, 8, 1)>>>(data_in, data_out, brightness,
                                                                                contrast, hue, saturation);
            ok = !CUDA_FAILED(kFiltersFile, cudaGetLastError())
                 && !CUDA_FAILED(kFiltersFile, cudaMemcpy(bgrOut, data_out, mem_size, cudaMemcpyDeviceToHost));
        }
        if (data_in && CUDA_FAILED(kFiltersFile, cudaFree(data_in)))
            ok = false;
        if (data_out && CUDA_FAILED(kFiltersFile, cudaFree(data_out)))
            ok = false;
        return ok;
    }

private:
    std::once_flag m_probed;
    bool m_usable = false;
};

} // namespace

namespace Yx {

std::shared_ptr<GpuLayer> makeDefaultGpuLayer()
{
    return std::make_shared<CudaLayer>();
}

} // namespace Yx
