#pragma once

// Shared by the Windows file and folder makers only.

#include "common/result.hpp"

#include <windows.h>

namespace halvoro::platform::win {

// A security descriptor made from its SDDL text, freed when it goes.
class SecurityDescriptor {
public:
    // Fails with the system's text for the error, e.g. for SDDL it cannot read.
    static Result<SecurityDescriptor> from_sddl(const wchar_t* sddl);

    SecurityDescriptor(SecurityDescriptor&& other) noexcept;
    SecurityDescriptor& operator=(SecurityDescriptor&&) = delete;
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    ~SecurityDescriptor();

    PSECURITY_DESCRIPTOR get() const { return descriptor_; }
    // For the call that makes a file or folder; not inherited by child processes.
    SECURITY_ATTRIBUTES attributes() const {
        return {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    }

private:
    explicit SecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}

    PSECURITY_DESCRIPTOR descriptor_;
};

} // namespace halvoro::platform::win
