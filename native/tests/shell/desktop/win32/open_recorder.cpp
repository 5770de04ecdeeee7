// Registered in the test's Wine prefix as the program that opens mailto:, http: and https:
// addresses, so that a test sees what Halvoro.exe handed to the system: appends its first
// argument to the file named by HALVORO_TEST_OPENED_LOG.

#include <cstdio>

#include <windows.h>

#include <shellapi.h>

int main() {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    wchar_t path[MAX_PATH] = {};
    if (args == nullptr || count < 2 ||
        ::GetEnvironmentVariableW(L"HALVORO_TEST_OPENED_LOG", path, MAX_PATH) == 0) {
        return 2;
    }
    char line[4096] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, args[1], -1, line, sizeof line - 1, nullptr, nullptr);
    if (std::FILE* file = ::_wfopen(path, L"ab")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
    return 0;
}
