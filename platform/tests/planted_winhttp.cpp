// A winhttp.dll such as someone could drop beside the launcher: loaded, its
// DllMain leaves "winhttp.dll.loaded" beside it (named as the loader named
// the module, so the letter case may differ). It exports the functions
// the transport uses, as stubs that fail, so a program that imports them
// would load it and start.
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return TRUE;
    path.resize(n);
    path += L".loaded";
    HANDLE marker =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
    return TRUE;
}

#define STUB(name) \
    extern "C" __declspec(dllexport) INT_PTR name() { return 0; }
STUB(WinHttpCloseHandle)
STUB(WinHttpConnect)
STUB(WinHttpCrackUrl)
STUB(WinHttpGetIEProxyConfigForCurrentUser)
STUB(WinHttpOpen)
STUB(WinHttpOpenRequest)
STUB(WinHttpQueryDataAvailable)
STUB(WinHttpQueryHeaders)
STUB(WinHttpReadData)
STUB(WinHttpReceiveResponse)
STUB(WinHttpSendRequest)
STUB(WinHttpSetOption)
STUB(WinHttpSetStatusCallback)
STUB(WinHttpSetTimeouts)
