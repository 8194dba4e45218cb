// A stand-in for a browser: shows one top-level window with the title given as its only argument and keeps
// it until the process is ended. The tests copy it under a browser's executable name.
#include <windows.h>
#include <shellapi.h>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2) return 2;
    HWND window = CreateWindowExW(0, L"STATIC", arguments[1], WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    // Another process asking for the title sends this window messages: they are answered here.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
