// Stands in for the NSIS installer: records its arguments, each followed by a NUL, in the
// file that HALVORO_INSTALLER_RECORD names, and exits with status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* record = std::getenv("HALVORO_INSTALLER_RECORD");
    if (record == nullptr) {
        return 2;
    }
    std::FILE* out = std::fopen(record, "wb");
    if (out == nullptr) {
        return 3;
    }
    for (int i = 1; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
    }
    return std::fclose(out) == 0 ? 0 : 4;
}
