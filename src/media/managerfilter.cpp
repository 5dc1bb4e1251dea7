/*
 * Adjusts frames with up to six settings: setFilter and setGpu store them under a mutex, and each
 * apply copies them into a local Settings snapshot so the picture work runs unlocked. When the GPU
 * is on and the picture fits its block grid, brightness, contrast, hue and saturation go to
 * filtersGpu; a failed GPU call switches the GPU off for later pictures. The CPU path runs
 * convertTo with contrastFactor and brightnessOffset, then hueSaturationPass, then the flips.
 * hueSaturationPass works row by row (in parallel for large pictures): AVX2 first, then 16-pixel
 * SIMD blocks, then single pixels for the rest.
 */
#include "media/managerfilter.h"
#include "media/logging.h"

#include "media/gpu/gpulayer.h"
#include "media/huesaturationpixel.h"
#include "media/simdavx2.h"
#include "media/timestamp.h"

#include <QDebug>
#include <QMutexLocker>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>

namespace Yx {

namespace {

struct Settings
{
    bool enabled[6] = {};
    int value[6] = {}; // effective: the value when enabled, else 0
    bool gpu = false;

    bool any() const { return std::any_of(std::begin(enabled), std::end(enabled), [](bool e) { return e; }); }
};

#if CV_SIMD128
// The same pass on 16 pixels at once: every lane runs the steps of
// hueSaturationPixel with the same single-precision operations in the same
// order (no fused operations), so the bytes are identical; branches become selects.
void hueSaturation16(unsigned char *p, float hueShift, float saturationOffset)
{
    using namespace cv;
    // Splits 48 packed BGR bytes into three 16-lane planes, one per channel.
    v_uint8x16 b8, g8, r8;
    v_load_deinterleave(p, b8, g8, r8);
    const v_uint8x16 mx8 = v_max(r8, v_max(g8, b8));
    const v_uint8x16 mn8 = v_min(r8, v_min(g8, b8));

    // Widens 16 bytes to four groups of four 32-bit lanes; the values stay in 0..255, so reading
    // them as signed is exact.
    auto expand = [](const v_uint8x16 &v, v_int32x4 out[4]) {
        v_uint16x8 lo, hi;
        v_expand(v, lo, hi);
        v_uint32x4 a, b;
        v_expand(lo, a, b);
        out[0] = v_reinterpret_as_s32(a);
        out[1] = v_reinterpret_as_s32(b);
        v_expand(hi, a, b);
        out[2] = v_reinterpret_as_s32(a);
        out[3] = v_reinterpret_as_s32(b);
    };
    v_int32x4 B[4], G[4], R[4], MX[4], MN[4];
    expand(b8, B);
    expand(g8, G);
    expand(r8, R);
    expand(mx8, MX);
    expand(mn8, MN);

    const v_float32x4 f0 = v_setzero_f32(), f1 = v_setall_f32(1.f), f60 = v_setall_f32(60.f);
    const v_float32x4 f120 = v_setall_f32(120.f), f240 = v_setall_f32(240.f), f360 = v_setall_f32(360.f);
    const v_float32x4 shift = v_setall_f32(hueShift), satOffset = v_setall_f32(saturationOffset);
    const v_int32x4 i0 = v_setzero_s32(), i1 = v_setall_s32(1), i2 = v_setall_s32(2), i3 = v_setall_s32(3);
    const v_int32x4 i4 = v_setall_s32(4), i5 = v_setall_s32(5), i6 = v_setall_s32(6);
    v_int32x4 outB[4], outG[4], outR[4];
    for (int i = 0; i < 4; ++i) {
        const v_int32x4 b = B[i], g = G[i], r = R[i], mx = MX[i], mn = MN[i];
        // Comparisons give all-ones lane masks; reinterpreting them as float keeps the bits, so
        // the same masks drive the float selects. Red is tested as maximum first, then green, so
        // ties go to red, then green.
        const v_int32x4 rIsMax = r == mx, gIsMax = g == mx;
        const v_int32x4 num = v_select(rIsMax, g - b, v_select(gIsMax, b - r, r - g));
        const v_float32x4 base = v_select(v_reinterpret_as_f32(rIsMax), f360,
                                          v_select(v_reinterpret_as_f32(gIsMax), f120, f240));
        // Example r=255, g=128, b=0: red is max, num=128, h=128*60/255+360≈390.1, wrapped below to
        // ≈30.1. Lanes with mx==mn divide by zero here and are reset to 0 two steps later.
        v_float32x4 h = v_cvt_f32(num) * f60 / v_cvt_f32(mx - mn) + base;
        h = v_select(h >= f360, h - f360, h);
        h = v_select(h < f0, h + f360, h);
        h = v_select(v_reinterpret_as_f32(mx == mn), f0, h);
        const v_float32x4 fmx = v_cvt_f32(mx);
        // Saturation is 1-mn/mx, or 0 for a black lane, where the division would give NaN.
        v_float32x4 s = v_select(v_reinterpret_as_f32(mx > i0), f1 - v_cvt_f32(mn) / fmx, f0);
        h = h + shift;
        h = v_select(h >= f360, h - f360, h);
        // After the shift, a hue of exactly 0 becomes 360, which gives sector 6; those lanes keep
        // their original bytes through the `keep` mask.
        h = v_select(h <= f0, h + f360, h);
        s = v_min(v_max(s + satOffset, f0), f1);

        const v_float32x4 sector = h / f60;
        const v_int32x4 k = v_trunc(sector);
        // c is the chroma and m the new minimum. Example h≈30.1, s=1, mx=255: sector≈0.5, k=0,
        // c=255, m=0, x=127, so R=255, G=rising=127, B=0.
        const v_int32x4 c = v_trunc(s * fmx);
        const v_int32x4 m = mx - c;
        const v_int32x4 x = v_trunc((sector - v_cvt_f32(k)) * v_cvt_f32(c));
        const v_int32x4 falling = mx - x, rising = x + m;
        const v_int32x4 k0 = k == i0, k1 = k == i1, k2 = k == i2, k3 = k == i3, k4 = k == i4, k5 = k == i5;
        const v_int32x4 keep = k >= i6;
        outR[i] = v_select(keep, r, v_select(k0 | k5, mx, v_select(k1, falling, v_select(k4, rising, m))));
        outG[i] = v_select(keep, g, v_select(k0, rising, v_select(k1 | k2, mx, v_select(k3, falling, m))));
        outB[i] = v_select(keep, b, v_select(k0 | k1, m, v_select(k2, rising, v_select(k3 | k4, mx, falling))));
    }
    // Saturating packs bring each channel from 32-bit lanes back to 16 bytes.
    auto pack = [](const v_int32x4 v[4]) {
        return v_pack_u(v_pack(v[0], v[1]), v_pack(v[2], v[3]));
    };
    v_store_interleave(p, pack(outB), pack(outG), pack(outR));
}
#endif

// Pictures large enough to be worth splitting over the cores.
constexpr int kParallelPixels = 160 * 120;

} // namespace

double contrastFactor(int k)
{
    // Example: k=0 gives 1, k=100 gives 1+5+4=10, k=-100 gives 1-5+4=0.
    return 1.0 + 0.05 * k + 0.0004 * k * k;
}

double brightnessOffset(int br)
{
    // Maps -100..100 to -255..255 added to each byte.
    return 2.55 * br;
}

void hueSaturationPass(cv::Mat &bgr, int hue, int saturation)
{
    CV_Assert(bgr.type() == CV_8UC3);
    // Hue -100..100 becomes a shift of -180..180 degrees; saturation -100..100 becomes an offset
    // of -1..1 on s.
    const float hueShift = float(1.8 * hue);
    const float saturationOffset = float(saturation / 100.0);
    auto rows = [&](const cv::Range &range) {
        for (int y = range.start; y < range.end; ++y) {
            unsigned char *p = bgr.ptr<unsigned char>(y);
            int x = 0;
            // The AVX2 row returns how many pixels it handled; the SIMD and scalar loops carry on
            // from that pixel.
            if (avx2::supported()) {
                x = avx2::hueSaturationRow(p, bgr.cols, hueShift, saturationOffset);
                p += size_t(x) * 3;
            }
#if CV_SIMD128
            for (; x + 16 <= bgr.cols; x += 16, p += 48)
                hueSaturation16(p, hueShift, saturationOffset);
#endif
            for (; x < bgr.cols; ++x, p += 3)
                hueSaturationPixel(p, hueShift, saturationOffset);
        }
    };
    // total() counts pixels, so pictures of 19200 pixels or more are split by rows; each row
    // writes only its own bytes.
    if (bgr.total() >= size_t(kParallelPixels))
        cv::parallel_for_(cv::Range(0, bgr.rows), rows);
    else
        rows(cv::Range(0, bgr.rows));
}

ManagerFilter::ManagerFilter(QObject *parent) : QObject(parent)
{
    // The ids follow FilterId order, and apply reads m_filters[0..5] by those ids, so all six
    // entries must exist.
    const char *names[] = {"Brightness", "Contrast", "Hue", "Saturation", "Mirror X", "Mirror Y"};
    for (quint8 id = 0; id < 6; ++id)
        m_filters.append(Filter{tr(names[id]), id, 0, false});
}

void ManagerFilter::setFilter(int id, int value, bool enabled)
{
    QMutexLocker lock(&m_lock);
    // Out-of-range ids are ignored.
    if (id < 0 || id >= m_filters.size())
        return;
    m_filters[id].value = value;
    m_filters[id].enabled = enabled;
}

QVector<ManagerFilter::Filter> ManagerFilter::filters() const
{
    QMutexLocker lock(&m_lock);
    // Returns a copy taken under the lock.
    return m_filters;
}

void ManagerFilter::setGpu(bool gpu)
{
    // A GPU request is turned down before locking when no device can be used.
    if (gpu && !gpuUsable()) {
        qCDebug(lcMedia) << "Gpu compute is not available: no usable CUDA device, the filters stay on the CPU.";
        gpu = false;
    }
    QMutexLocker lock(&m_lock);
    m_gpu = gpu;
}

bool ManagerFilter::gpu() const
{
    QMutexLocker lock(&m_lock);
    return m_gpu;
}

cv::Mat ManagerFilter::apply(const cv::Mat &image)
{
    const qint64 t0 = time_stamp::now().value();
    // Disabled filters read as value 0, so filtersGpu sees neutral settings for them.
    Settings s;
    {
        QMutexLocker lock(&m_lock);
        for (int i = 0; i < 6; ++i) {
            s.enabled[i] = m_filters[i].enabled;
            s.value[i] = s.enabled[i] ? m_filters[i].value : 0;
        }
        s.gpu = m_gpu;
    }
    // Emits the elapsed time (the timestamp difference divided by 1000) on every return, including
    // the early one.
    auto finish = [&](const cv::Mat &result) {
        emit onNewTreatment(double(time_stamp::now().value() - t0) / 1000.0);
        return result;
    };
    // With nothing enabled, or an empty picture, the input itself is returned, not a copy.
    if (!s.any() || image.empty())
        return finish(image);

    // The kernels cover whole 16 x 8 blocks and take the row length from the
    // grid, so other sizes (never a camera format) stay on the CPU.
    if (s.gpu && image.type() == CV_8UC3 && image.isContinuous() && image.cols % 16 == 0 && image.rows % 8 == 0) {
        cv::Mat output(image.size(), CV_8UC3, cv::Scalar::all(0));
        if (filtersGpu(image.data, output.data, image.cols, image.rows, s.value[BRIGHTNESS], s.value[CONTRAST],
                       s.value[HUE], s.value[SATURATION]))
            return finish(output);
        // The error is printed by the layer; this picture and the next ones take the CPU path.
        qCDebug(lcMedia) << "Gpu compute failed: the filters go on on the CPU.";
        // Only m_gpu is cleared; this call's snapshot still holds gpu true, and the CPU path below
        // handles this picture.
        QMutexLocker lock(&m_lock);
        m_gpu = false;
    }

    cv::Mat output;
    // convertTo keeps the depth and saturates to 0..255. Example: brightness 20 with contrast off
    // gives alpha 1, beta 51.
    if (s.enabled[BRIGHTNESS] || s.enabled[CONTRAST])
        image.convertTo(output, -1, contrastFactor(s.value[CONTRAST]), brightnessOffset(s.value[BRIGHTNESS]));
    else
        output = image.clone();
    // The pass asserts CV_8UC3, so other types skip hue and saturation.
    if ((s.enabled[HUE] || s.enabled[SATURATION]) && output.type() == CV_8UC3)
        hueSaturationPass(output, s.value[HUE], s.value[SATURATION]);
    // Flip code 1 mirrors left to right and 0 top to bottom; both together turn the picture by 180
    // degrees.
    if (s.enabled[MIRROR_X])
        cv::flip(output, output, 1);
    if (s.enabled[MIRROR_Y])
        cv::flip(output, output, 0);
    return finish(output);
}

} // namespace Yx
