/*
 * Converts YUY2 rows to packed BGR in three tiers that share one integer formula. An AVX2 routine
 * takes as many leading pixels as it reports, OpenCV 128-bit intrinsics take the next blocks of
 * 16, and a scalar loop finishes pair by pair. decodeYuy2 runs decodeRow once per row, across
 * threads for larger images.
 */
#include "media/yuy2.h"

#include "media/simdavx2.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace Yx {

namespace {

inline unsigned char clampByte(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void decodeRow(const unsigned char *src, unsigned char *dst, int width)
{
    int x = 0;
    // x counts the pixels already done. Both pointers move past what AVX2 handled (2 source bytes
    // and 3 output bytes per pixel), so the later tiers start where it stopped.
    if (avx2::supported()) {
        x = avx2::decodeYuy2Row(src, dst, width);
        src += size_t(x) * 2;
        dst += size_t(x) * 3;
    }
#if CV_SIMD128
    using namespace cv;
    // 16 pixels (8 groups) per pass, in 32-bit lanes: the same integer
    // formula, the clamp done by the saturating packs.
    const v_int16x8 k16 = v_setall_s16(16), k128 = v_setall_s16(128), kY = v_setall_s16(298);
    // Chroma lanes hold D (U - 128) at even and E (V - 128) at odd positions.
    const v_int16x8 kR(0, 409, 0, 409, 0, 409, 0, 409);
    const v_int16x8 kG(-100, -208, -100, -208, -100, -208, -100, -208);
    const v_int16x8 kB(516, 0, 516, 0, 516, 0, 516, 0);
    const v_int32x4 half = v_setall_s32(128);
    for (; x + 16 <= width; x += 16, src += 32, dst += 48) {
        v_uint8x16 y8, uv8;
        // Even bytes are luma and odd bytes alternate U and V, so 32 source bytes give 16 Y values
        // and 16 chroma values.
        v_load_deinterleave(src, y8, uv8);
        v_uint16x8 ylo, yhi, uvlo, uvhi;
        v_expand(y8, ylo, yhi);
        v_expand(uv8, uvlo, uvhi);
        const v_int16x8 ya = v_reinterpret_as_s16(ylo) - k16, yb = v_reinterpret_as_s16(yhi) - k16;
        const v_int16x8 uva = v_reinterpret_as_s16(uvlo) - k128, uvb = v_reinterpret_as_s16(uvhi) - k128;
        v_int32x4 c[4];
        v_mul_expand(ya, kY, c[0], c[1]);
        v_mul_expand(yb, kY, c[2], c[3]);
        auto channel = [&](const v_int16x8 &k) {
            // One chroma term per group, repeated for its two pixels.
            v_int32x4 t[4];
            // Each dot-product lane covers one U,V pair. Zipping a vector with itself doubles
            // every lane, so both pixels of a group get the same term.
            const v_int32x4 ta = v_dotprod(uva, k) + half, tb = v_dotprod(uvb, k) + half;
            v_zip(ta, ta, t[0], t[1]);
            v_zip(tb, tb, t[2], t[3]);
            // The shift by 8 undoes the 256 scaling; v_pack and then v_pack_u saturate to 0..255,
            // as clampByte does.
            return v_pack_u(v_pack((c[0] + t[0]) >> 8, (c[1] + t[1]) >> 8),
                            v_pack((c[2] + t[2]) >> 8, (c[3] + t[3]) >> 8));
        };
        v_store_interleave(dst, channel(kB), channel(kG), channel(kR));
    }
#endif
    // White (Y = 235, U = V = 128) gives (298 * 219 + 128) >> 8 = 255 on all three channels.
    for (; x + 1 < width; x += 2, src += 4, dst += 6) {
        const int d = src[1] - 128;
        const int e = src[3] - 128;
        const int rv = 409 * e + 128;
        const int gv = -100 * d - 208 * e + 128;
        const int bv = 516 * d + 128;
        const int c0 = 298 * (src[0] - 16);
        const int c1 = 298 * (src[2] - 16);
        dst[0] = clampByte((c0 + bv) >> 8);
        dst[1] = clampByte((c0 + gv) >> 8);
        dst[2] = clampByte((c0 + rv) >> 8);
        dst[3] = clampByte((c1 + bv) >> 8);
        dst[4] = clampByte((c1 + gv) >> 8);
        dst[5] = clampByte((c1 + rv) >> 8);
    }
}

} // namespace

void decodeYuy2(const unsigned char *yuy2, int width, int height, cv::Mat &bgr)
{
    // Throws cv::Exception unless the caller already sized the output; nothing is allocated here.
    CV_Assert(bgr.type() == CV_8UC3 && bgr.rows == height && bgr.cols == width);
    const size_t stride = size_t(width) * 2;
    auto rows = [&](const cv::Range &range) {
        for (int y = range.start; y < range.end; ++y)
            decodeRow(yuy2 + stride * y, bgr.ptr<unsigned char>(y), width);
    };
    // From 19200 pixels (160x120) upward the rows are split across threads; each row writes only
    // its own output row.
    if (size_t(width) * height >= 160 * 120)
        cv::parallel_for_(cv::Range(0, height), rows);
    else
        rows(cv::Range(0, height));
}

} // namespace Yx
