#pragma once

// AVX2 versions of the two per-pixel passes, for processors that have it.
// They compute exactly the bytes of the portable versions. Each handles
// whole blocks of 16 pixels and returns how many pixels it did.
namespace Yx::avx2 {

// True when the processor has AVX2 and the path is allowed.
bool supported();
// Turns the path off or on again (tests compare it with the portable one).
void setAllowed(bool allowed);
int decodeYuy2Row(const unsigned char *yuy2, unsigned char *bgr, int width);
int hueSaturationRow(unsigned char *bgr, int width, float hueShift, float saturationOffset);

} // namespace Yx::avx2
