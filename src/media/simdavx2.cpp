/*
 * Gives AVX2 versions of two row passes over 8-bit pictures: YUY2 to packed BGR, and an in-place
 * hue shift and saturation offset on packed BGR. Each pass works on blocks of 16 pixels. It splits
 * packed BGR into separate B, G and R vectors with byte shuffles, computes in 16- or 32-bit lanes
 * and narrows back with saturating packs; pixels after the last whole block are not touched. The
 * functions carry a per-function target attribute, so they may run only after supported() returns
 * true. Builds without the x86 GCC-style path get stubs that report nothing done.
 */
#include "media/simdavx2.h"

#include <atomic>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define IRISEL_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace Yx::avx2 {

namespace {
std::atomic<bool> g_allowed{true};
}

void setAllowed(bool allowed)
{
    g_allowed.store(allowed);
}

#ifdef IRISEL_HAVE_AVX2_PATH

// Lets these functions use AVX2 instructions while the rest of the program is built for the
// baseline, and calling one on a processor without AVX2 faults.
#define AVX2_FN __attribute__((target("avx2")))

namespace {

// 16 bytes each of B, G and R to 48 bytes of packed BGR.
AVX2_FN inline void storeBgr(unsigned char *dst, __m128i b, __m128i g, __m128i r)
{
    // For each output byte, a shuffle copies the source byte its mask names, and -1 gives zero.
    // The three channel shuffles of each 16-byte output block fill disjoint bytes, so ORing them
    // interleaves the channels.
    const __m128i mb0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i mg0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i mr0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i mb1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i mg1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i mr1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i mb2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i mg2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i mr2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    auto mix = [](__m128i x, __m128i y, __m128i z) { return _mm_or_si128(_mm_or_si128(x, y), z); };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                     mix(_mm_shuffle_epi8(b, mb0), _mm_shuffle_epi8(g, mg0), _mm_shuffle_epi8(r, mr0)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16),
                     mix(_mm_shuffle_epi8(b, mb1), _mm_shuffle_epi8(g, mg1), _mm_shuffle_epi8(r, mr1)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32),
                     mix(_mm_shuffle_epi8(b, mb2), _mm_shuffle_epi8(g, mg2), _mm_shuffle_epi8(r, mr2)));
}

// Shuffle masks that gather channel c of 16 packed BGR pixels from the
// three 16-byte blocks holding them.
struct GatherMasks
{
    alignas(16) signed char m[3][3][16];
};

constexpr GatherMasks makeGatherMasks()
{
    GatherMasks g{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) {
            // Example: green of pixel 6 sits at byte 19, which is offset 3 of block 1. So
            // m[1][1][6] is 3, and the other two blocks get -1 there.
            const int pos = 3 * i + c;
            for (int block = 0; block < 3; ++block)
                g.m[c][block][i] = pos / 16 == block ? static_cast<signed char>(pos % 16) : -1;
        }
    return g;
}

constexpr GatherMasks kGather = makeGatherMasks();

AVX2_FN inline __m128i gather(__m128i s0, __m128i s1, __m128i s2, int c)
{
    const auto *m = reinterpret_cast<const __m128i *>(kGather.m[c]);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s0, _mm_load_si128(m)), _mm_shuffle_epi8(s1, _mm_load_si128(m + 1))),
                        _mm_shuffle_epi8(s2, _mm_load_si128(m + 2)));
}

// 48 bytes of packed BGR to 16 bytes each of B, G and R.
AVX2_FN inline void loadBgr(const unsigned char *src, __m128i &b, __m128i &g, __m128i &r)
{
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
    b = gather(s0, s1, s2, 0);
    g = gather(s0, s1, s2, 1);
    r = gather(s0, s1, s2, 2);
}

AVX2_FN inline __m256i select(__m256i mask, __m256i yes, __m256i no)
{
    return _mm256_blendv_epi8(no, yes, mask);
}

AVX2_FN inline __m256i equals(__m256i v, int k)
{
    return _mm256_cmpeq_epi32(v, _mm256_set1_epi32(k));
}

// Eight pixels of the hue and saturation pass in 32-bit lanes.
AVX2_FN inline void hueSaturation8(__m256i b, __m256i g, __m256i r, __m256 shift, __m256 satOffset, __m256i &outB,
                                   __m256i &outG, __m256i &outR)
{
    const __m256 f0 = _mm256_setzero_ps(), f1 = _mm256_set1_ps(1.f), f60 = _mm256_set1_ps(60.f);
    const __m256 f120 = _mm256_set1_ps(120.f), f240 = _mm256_set1_ps(240.f), f360 = _mm256_set1_ps(360.f);
    const __m256i mx = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
    const __m256i mn = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
    const __m256i rIsMax = _mm256_cmpeq_epi32(r, mx), gIsMax = _mm256_cmpeq_epi32(g, mx);
    // The hue numerator and base come from the largest channel, and the red test is applied last,
    // so red wins ties, then green. Example: B 50, G 100, R 200 gives (100 - 50) * 60 / 150 + 360
    // = 380, which wraps to 20 below.
    const __m256i num = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_sub_epi32(r, g), _mm256_sub_epi32(b, r), gIsMax), _mm256_sub_epi32(g, b), rIsMax);
    const __m256 base =
        _mm256_blendv_ps(_mm256_blendv_ps(f240, f120, _mm256_castsi256_ps(gIsMax)), f360, _mm256_castsi256_ps(rIsMax));
    __m256 h = _mm256_add_ps(
        _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(num), f60), _mm256_cvtepi32_ps(_mm256_sub_epi32(mx, mn))), base);
    h = _mm256_blendv_ps(h, _mm256_sub_ps(h, f360), _mm256_cmp_ps(h, f360, _CMP_GE_OQ));
    h = _mm256_blendv_ps(h, _mm256_add_ps(h, f360), _mm256_cmp_ps(h, f0, _CMP_LT_OQ));
    // A grey pixel divides by zero above, so its hue is forced to 0. Saturation is 0 for black
    // (max 0) and 1 - min / max otherwise.
    h = _mm256_blendv_ps(h, f0, _mm256_castsi256_ps(_mm256_cmpeq_epi32(mx, mn)));
    const __m256 fmx = _mm256_cvtepi32_ps(mx);
    __m256 s = _mm256_blendv_ps(f0, _mm256_sub_ps(f1, _mm256_div_ps(_mm256_cvtepi32_ps(mn), fmx)),
                                _mm256_castsi256_ps(_mm256_cmpgt_epi32(mx, _mm256_setzero_si256())));
    h = _mm256_add_ps(h, shift);
    h = _mm256_blendv_ps(h, _mm256_sub_ps(h, f360), _mm256_cmp_ps(h, f360, _CMP_GE_OQ));
    // This wrap tests <= 0, so a shifted hue of exactly 0 becomes 360, which the keep mask below
    // passes through unchanged.
    h = _mm256_blendv_ps(h, _mm256_add_ps(h, f360), _mm256_cmp_ps(h, f0, _CMP_LE_OQ));
    s = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(s, satOffset), f0), f1);

    // Converts back from hue, saturation and value, where value is the maximum: c is the truncated
    // chroma, m the smallest channel and x the ramp inside sector k. For the example with no
    // shift, sector is 1/3, k 0, c 150, m 50 and x 50, so the output is R 200, G 100, B 50 as
    // before.
    const __m256 sector = _mm256_div_ps(h, f60);
    const __m256i k = _mm256_cvttps_epi32(sector);
    const __m256i c = _mm256_cvttps_epi32(_mm256_mul_ps(s, fmx));
    const __m256i m = _mm256_sub_epi32(mx, c);
    const __m256i x =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sector, _mm256_cvtepi32_ps(k)), _mm256_cvtepi32_ps(c)));
    const __m256i falling = _mm256_sub_epi32(mx, x), rising = _mm256_add_epi32(x, m);
    const __m256i k0 = equals(k, 0), k1 = equals(k, 1), k2 = equals(k, 2), k3 = equals(k, 3), k4 = equals(k, 4);
    const __m256i k5 = equals(k, 5);
    const __m256i keep = _mm256_cmpgt_epi32(k, _mm256_set1_epi32(5)); // h = 360: unchanged
    outR = select(keep, r, select(_mm256_or_si256(k0, k5), mx, select(k1, falling, select(k4, rising, m))));
    outG = select(keep, g, select(k0, rising, select(_mm256_or_si256(k1, k2), mx, select(k3, falling, m))));
    outB = select(keep, b,
                  select(_mm256_or_si256(k0, k1), m, select(k2, rising, select(_mm256_or_si256(k3, k4), mx, falling))));
}

// Sixteen 32-bit lanes (two vectors of eight) back to 16 bytes, in order.
AVX2_FN inline __m128i packBytes(__m256i lo, __m256i hi)
{
    // packs works inside each 128-bit half, giving quadwords lo 0-3, hi 0-3, lo 4-7, hi 4-7, and
    // 0xD8 puts them in order. packus then clamps to 0-255, and 0x08 brings the two byte groups
    // into the low half.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

// One colour channel of 16 pixels: luma terms plus the chroma term of each
// pixel's group, shifted, clamped by the saturating packs.
AVX2_FN inline __m128i yuvChannel(__m256i uv, __m256i k, __m256i lumaA, __m256i lumaB)
{
    // madd multiplies each 32-bit (U, V) pair of a two-pixel group by the coefficient pair and
    // adds the products, so kR uses only V, kB only U and kG both. The 128 rounds the shift by 8,
    // and unpacking t with itself gives both pixels of a group the same term.
    const __m256i t = _mm256_add_epi32(_mm256_madd_epi16(uv, k), _mm256_set1_epi32(128)); // one per group
    const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(lumaA, _mm256_unpacklo_epi32(t, t)), 8);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(lumaB, _mm256_unpackhi_epi32(t, t)), 8);
    const __m256i words = _mm256_packs_epi32(a, b); // pixels [0-7 | 8-15]
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

} // namespace

bool supported()
{
    // The CPU test runs once, but the allowed flag is read on every call.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && g_allowed.load(std::memory_order_relaxed);
}

AVX2_FN int decodeYuy2Row(const unsigned char *src, unsigned char *dst, int width)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128), kY = _mm256_set1_epi16(298);
    const __m256i kR = _mm256_set1_epi32(409 << 16);                           // (D, E) . (0, 409)
    const __m256i kG = _mm256_set1_epi32(int((unsigned(-208) << 16) | unsigned(-100 & 0xFFFF))); // (-100, -208)
    const __m256i kB = _mm256_set1_epi32(516);                                 // (516, 0)
    int x = 0;
    // Each step reads 32 bytes and writes 48, so a width of 100 does 6 blocks and returns 96.
    for (; x + 16 <= width; x += 16, src += 32, dst += 48) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        // 16-bit lanes; 128-bit halves hold pixels 0-7 and 8-15.
        const __m256i y = _mm256_sub_epi16(_mm256_and_si256(v, lowBytes), k16);
        // YUY2 holds Y in every low byte and U and V alternately in the high bytes, so after the
        // shift each 32-bit lane of uv is one group's (U, V).
        const __m256i uv = _mm256_sub_epi16(_mm256_srli_epi16(v, 8), k128);
        // Y - 16 times 298 can exceed 16 bits (239 * 298 = 71,222), so the low and high product
        // halves are interleaved into 32-bit lanes.
        const __m256i lumaLo16 = _mm256_mullo_epi16(y, kY), lumaHi16 = _mm256_mulhi_epi16(y, kY);
        // 32-bit luma of pixels [0-3 | 8-11] and [4-7 | 12-15].
        const __m256i lumaA = _mm256_unpacklo_epi16(lumaLo16, lumaHi16);
        const __m256i lumaB = _mm256_unpackhi_epi16(lumaLo16, lumaHi16);
        storeBgr(dst, yuvChannel(uv, kB, lumaA, lumaB), yuvChannel(uv, kG, lumaA, lumaB),
                 yuvChannel(uv, kR, lumaA, lumaB));
    }
    return x;
}

AVX2_FN int hueSaturationRow(unsigned char *p, int width, float hueShift, float saturationOffset)
{
    const __m256 shift = _mm256_set1_ps(hueShift), satOffset = _mm256_set1_ps(saturationOffset);
    int x = 0;
    for (; x + 16 <= width; x += 16, p += 48) {
        __m128i b8, g8, r8;
        loadBgr(p, b8, g8, r8);
        __m256i ob[2], og[2], orr[2];
        for (int half = 0; half < 2; ++half) {
            // hueSaturation8 takes eight pixels as 32-bit lanes, and cvtepu8_epi32 widens only the
            // low 8 bytes, so the second half is shifted down by 8 bytes first.
            const __m128i bh = half ? _mm_srli_si128(b8, 8) : b8;
            const __m128i gh = half ? _mm_srli_si128(g8, 8) : g8;
            const __m128i rh = half ? _mm_srli_si128(r8, 8) : r8;
            hueSaturation8(_mm256_cvtepu8_epi32(bh), _mm256_cvtepu8_epi32(gh), _mm256_cvtepu8_epi32(rh), shift,
                           satOffset, ob[half], og[half], orr[half]);
        }
        storeBgr(p, packBytes(ob[0], ob[1]), packBytes(og[0], og[1]), packBytes(orr[0], orr[1]));
    }
    return x;
}

#else

bool supported()
{
    return false;
}
int decodeYuy2Row(const unsigned char *, unsigned char *, int)
{
    return 0;
}
int hueSaturationRow(unsigned char *, int, float, float)
{
    return 0;
}

#endif

} // namespace Yx::avx2
