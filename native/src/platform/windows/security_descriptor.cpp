/*
 * Owns a security descriptor parsed from SDDL text: from_sddl returns the system's error text on
 * failure, a move hands the pointer over and nulls the source, and the destructor frees the
 * descriptor with LocalFree, the release the conversion call requires.
 */
#include "platform/windows/security_descriptor.hpp"

#include "platform/os_error.hpp"

#include <sddl.h> // after windows.h, which it needs

namespace halvoro::platform::win {

Result<SecurityDescriptor> SecurityDescriptor::from_sddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return fail(last_os_error_text());
    }
    return SecurityDescriptor(descriptor);
}

SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&& other) noexcept
    : descriptor_(other.descriptor_) {
    other.descriptor_ = nullptr;
}

SecurityDescriptor::~SecurityDescriptor() {
    ::LocalFree(descriptor_);
}

} // namespace halvoro::platform::win
