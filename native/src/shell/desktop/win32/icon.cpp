/*
 * Turns a shell::Icon's straight RGBA into the two bitmaps a Win32 icon needs: a 32-bit top-down
 * colour DIB section and a 1-bit AND mask. CreateIconIndirect then joins them into an IconHandle
 * that destroys the HICON when it goes. make_icon checks the pixel count first, because icon_bgra
 * and icon_mask index the buffer by width and height.
 */
#include "shell/desktop/win32/icon.hpp"

#include "platform/os_error.hpp"

#include <cstring>

namespace halvoro::desktop::win32 {

std::vector<std::uint8_t> icon_bgra(const shell::Icon& icon) {
    std::vector<std::uint8_t> bgra(icon.rgba.size());
    // The `i + 3 < size` test leaves a trailing partial pixel out, and its bytes stay zero. Each
    // pixel swaps bytes 0 and 2; green and alpha keep their places.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        bgra[i] = icon.rgba[i + 2];
        bgra[i + 1] = icon.rgba[i + 1];
        bgra[i + 2] = icon.rgba[i];
        bgra[i + 3] = icon.rgba[i + 3];
    }
    return bgra;
}

std::vector<std::uint8_t> icon_mask(const shell::Icon& icon) {
    // Bytes per row, rounded up to a whole 16-bit word: width 20 gives ((20 + 15) / 16) × 2 = 4
    // bytes.
    const std::size_t stride = ((icon.width + 15) / 16) * 2;
    std::vector<std::uint8_t> mask(stride * icon.height, 0);
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        for (std::uint32_t x = 0; x < icon.width; ++x) {
            // Reads width × height × 4 bytes of rgba without checking the size; make_icon checks
            // that size before calling.
            if (icon.rgba[(static_cast<std::size_t>(y) * icon.width + x) * 4 + 3] == 0) {
                // The leftmost pixel is the most significant bit: x = 9 sets 0x40 in byte 1 of its
                // row.
                mask[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return mask;
}

IconHandle& IconHandle::operator=(IconHandle&& other) noexcept {
    // A self-move keeps the handle. Otherwise the held icon is destroyed before the other's is
    // taken, so none leaks.
    if (this != &other) {
        if (icon_ != nullptr) {
            ::DestroyIcon(icon_);
        }
        icon_ = other.icon_;
        other.icon_ = nullptr;
    }
    return *this;
}

IconHandle::~IconHandle() {
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
}

Result<IconHandle> make_icon(const shell::Icon& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        return fail("the icon's pixels do not match its size");
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(icon.width);
    header.bV5Height = -static_cast<LONG>(icon.height); // rows from the top, as the RGBA is
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // These masks put blue in the lowest byte, which matches the B, G, R, A byte order that
    // icon_bgra writes.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) {
        return fail(platform::last_os_error_text());
    }
    const auto bgra = icon_bgra(icon);
    // `bits` holds width × height × 4 bytes, which the size check at the top makes equal to
    // bgra.size(). GdiFlush completes GDI's pending work before the section is used.
    std::memcpy(bits, bgra.data(), bgra.size());
    ::GdiFlush();

    const auto mask_bits = icon_mask(icon);
    HBITMAP mask = ::CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1,
                                  mask_bits.data());
    if (mask == nullptr) {
        // The error text is read before DeleteObject, which could overwrite the thread's last
        // error.
        const std::string error = platform::last_os_error_text();
        ::DeleteObject(color);
        return fail(error);
    }

    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    HICON handle = ::CreateIconIndirect(&info);
    // Captured before the two DeleteObject calls for the same reason. An empty string stands for
    // success.
    const std::string error = handle ? std::string() : platform::last_os_error_text();
    // The icon holds copies of both bitmaps.
    ::DeleteObject(mask);
    ::DeleteObject(color);
    if (handle == nullptr) {
        return fail(error);
    }
    return IconHandle(handle);
}

} // namespace halvoro::desktop::win32
