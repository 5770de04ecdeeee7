/*
 * Checks how an RGBA icon becomes its Win32 parts. The colour bytes come out in BGRA order with
 * straight alpha. A one-bit mask marks only pixels with alpha 0, and make_icon builds a real icon
 * whose colour bitmap reads back as those same BGRA bytes. A pixel buffer whose length does not
 * fit width × height is expected to be refused.
 */
#include "shell/desktop/win32/icon.hpp"

#include <gtest/gtest.h>

namespace halvoro::desktop::win32 {
namespace {

// 2 × 2: opaque red, half-transparent orange, fully transparent, opaque blue.
shell::Icon four_pixels() {
    // Bytes run R, G, B, A per pixel, row by row, so 2 × 2 pixels take 16 bytes.
    return shell::Icon{{255, 0, 0, 255, 200, 100, 50, 128, 9, 9, 9, 0, 0, 0, 255, 255}, 2, 2};
}

TEST(IconBgra, SwapsRedAndBlueAndKeepsStraightAlpha) {
    // Each pixel's first and third bytes trade places, so red 255,0,0 becomes 0,0,255 and orange
    // 200,100,50 becomes 50,100,200, while alpha 128 is not multiplied into the colours.
    const std::vector<std::uint8_t> expected{0, 0, 255, 255, 50,  100, 200, 128,
                                             9, 9, 9,   0,   255, 0,   0,   255};
    EXPECT_EQ(icon_bgra(four_pixels()), expected);
}

// Half-transparent orange at alpha 128 sets no bit; only the fourth pixel at alpha 0 does, and it
// is the high bit of row 1's first byte.
TEST(IconMask, MarksOnlyFullyTransparentPixelsWithWordAlignedRows) {
    // Row 0: no bit; row 1: the first pixel. Each row takes 2 bytes.
    const std::vector<std::uint8_t> expected{0x00, 0x00, 0x80, 0x00};
    EXPECT_EQ(icon_mask(four_pixels()), expected);
}

TEST(MakeIcon, HoldsTheColoursAsGivenInA32BitBitmap) {
    auto icon = make_icon(four_pixels());
    ASSERT_TRUE(icon) << icon.error();
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon->get(), &info));
    ASSERT_NE(info.hbmColor, nullptr);
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = 2;
    // A negative height asks GetDIBits for top-down rows, the same row order that icon_bgra
    // produces.
    header.bmiHeader.biHeight = -2;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bits(16);
    HDC screen = ::GetDC(nullptr);
    // GetIconInfo hands both bitmaps to the caller, so they are deleted before any assertion below
    // can end the test early.
    const int rows = ::GetDIBits(screen, info.hbmColor, 0, 2, bits.data(), &header, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(bits, icon_bgra(four_pixels()));
}

TEST(MakeIcon, RefusesPixelsThatDoNotMatchTheSize) {
    shell::Icon icon = four_pixels();
    // A width of 3 with a height of 2 needs 24 bytes, but only 16 are given.
    icon.width = 3;
    EXPECT_FALSE(make_icon(icon));
}

} // namespace
} // namespace halvoro::desktop::win32
