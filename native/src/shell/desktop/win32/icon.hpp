#pragma once

#include "common/result.hpp"
#include "shell/types.hpp"

#include <cstdint>
#include <vector>

#include <windows.h>

namespace halvoro::desktop::win32 {

// The colour plane of an icon: straight RGBA rows to the BGRA a 32-bit DIB holds. The colours
// stay straight: the system premultiplies an icon's colour bitmap itself when it draws it.
std::vector<std::uint8_t> icon_bgra(const shell::Icon& icon);

// The 1-bit AND mask, rows padded to 16 bits as CreateBitmap takes them: set where a pixel is fully
// transparent, for the drawing paths that ignore the alpha channel.
std::vector<std::uint8_t> icon_mask(const shell::Icon& icon);

// An owned HICON; destroyed with the holder.
class IconHandle {
public:
    IconHandle() = default;
    explicit IconHandle(HICON icon) : icon_(icon) {}
    IconHandle(IconHandle&& other) noexcept : icon_(other.icon_) { other.icon_ = nullptr; }
    IconHandle& operator=(IconHandle&& other) noexcept;
    IconHandle(const IconHandle&) = delete;
    IconHandle& operator=(const IconHandle&) = delete;
    ~IconHandle();
    HICON get() const { return icon_; }

private:
    HICON icon_ = nullptr;
};

// A 32-bit alpha icon from straight RGBA (CreateIconIndirect over a top-down DIB section).
Result<IconHandle> make_icon(const shell::Icon& icon);

} // namespace halvoro::desktop::win32
