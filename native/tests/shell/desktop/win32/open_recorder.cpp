// Registered in the test's Wine prefix as the program that opens mailto:, http: and https:
// addresses, so that a test sees what Halvoro.exe handed to the system and who started it:
// appends "<first argument> <TAB> <name of the parent process>" to the file named by its
// second argument (the handler is started by whichever process opened the address, whose
// environment the test does not choose).

#include <cstdio>

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

namespace {

void parent_name(wchar_t* name, int room) {
    const DWORD own = ::GetCurrentProcessId();
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == own) {
            parent = entry.th32ParentProcessID;
        }
    }
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && parent != 0;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == parent) {
            ::lstrcpynW(name, entry.szExeFile, room);
        }
    }
    ::CloseHandle(snapshot);
}

} // namespace

int main() {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (args == nullptr || count < 3) {
        return 2;
    }
    wchar_t parent[MAX_PATH] = L"?";
    parent_name(parent, MAX_PATH);
    char line[4096] = {};
    char by[MAX_PATH * 3] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, args[1], -1, line, sizeof line - 1, nullptr, nullptr);
    ::WideCharToMultiByte(CP_UTF8, 0, parent, -1, by, sizeof by - 1, nullptr, nullptr);
    if (std::FILE* file = ::_wfopen(args[2], L"ab")) {
        std::fprintf(file, "%s\t%s\n", line, by);
        std::fclose(file);
    }
    return 0;
}
