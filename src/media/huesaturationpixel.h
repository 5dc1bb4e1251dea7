#pragma once

// One pixel of the hue and saturation pass, shared by the CPU chain and the
// GPU kernel. Floating point is single precision throughout, in the order of
// the steps below; the vector versions of the CPU chain repeat these exact
// operations lane by lane.
#ifdef __CUDACC__
#define IRISEL_HOST_DEVICE __host__ __device__
#else
#define IRISEL_HOST_DEVICE
#endif

namespace Yx {

IRISEL_HOST_DEVICE inline void hueSaturationPixel(unsigned char *p, float hueShift, float saturationOffset)
{
    const int b = p[0], g = p[1], r = p[2];
    const int gb = g > b ? g : b;
    const int lb = g < b ? g : b;
    const int mx = r > gb ? r : gb;
    const int mn = r < lb ? r : lb;
    float h = 0.f;
    if (mx != mn) {
        const float d = float(mx - mn);
        if (r == mx)
            h = float((g - b) * 60) / d + 360.f;
        else if (g == mx)
            h = float((b - r) * 60) / d + 120.f;
        else
            h = float((r - g) * 60) / d + 240.f;
        if (h >= 360.f)
            h -= 360.f;
        if (h < 0.f)
            h += 360.f;
    }
    float s = mx > 0 ? 1.f - float(mn) / float(mx) : 0.f;
    h += hueShift;
    if (h >= 360.f)
        h -= 360.f;
    if (h <= 0.f)
        h += 360.f;
    s += saturationOffset;
    s = s < 0.f ? 0.f : (s > 1.f ? 1.f : s);

    const float sector = h / 60.f;
    const int k = int(sector);
    const int c = int(s * float(mx));
    const int m = mx - c;
    const int x = int((sector - float(k)) * float(c));
    const int falling = mx - x;
    const int rising = x + m;
    int R, G, B;
    switch (k) {
    case 0: R = mx; G = rising; B = m; break;
    case 1: R = falling; G = mx; B = m; break;
    case 2: R = m; G = mx; B = rising; break;
    case 3: R = m; G = falling; B = mx; break;
    case 4: R = rising; G = m; B = mx; break;
    case 5: R = mx; G = m; B = falling; break;
    default: return; // h = 360: the pixel stays as it was
    }
    p[0] = static_cast<unsigned char>(B);
    p[1] = static_cast<unsigned char>(G);
    p[2] = static_cast<unsigned char>(R);
}

} // namespace Yx
