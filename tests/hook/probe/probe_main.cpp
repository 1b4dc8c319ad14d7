// kivhook_probe.exe: a tiny stand-in game for the launcher's tests.
//
//   kivhook_probe.exe [--msgbox KIND STYLE TEXT-HEX CAPTION-HEX] [--sleep MS] [--crash] [--exit CODE]
//
// Appends "winmain" to the file named by KESTRAV_INJECT_ORDER_LOG (so that a
// test sees whether an injected DllMain ran first), then "cwd DIR", then for
// --msgbox the line "answer N" after showing one box. KIND is A, W, ExA, ExW,
// IndirectA or IndirectW; TEXT-HEX and CAPTION-HEX are the bytes of the texts
// (UTF-8 for the W kinds, converted). The exit code is CODE (default 0).
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <string>
#include <vector>

namespace {

void record(const std::string& line) {
    char path[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableA("KESTRAV_INJECT_ORDER_LOG", path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    const HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const std::string text = line + "\n";
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

std::string narrow(const wchar_t* w) {
    std::string out;
    for (; *w; ++w) out += static_cast<char>(*w);
    return out;
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

int show(const std::string& kind, UINT style, const std::string& text, const std::string& caption) {
    if (kind == "A") return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
    if (kind == "ExA") return MessageBoxExA(nullptr, text.c_str(), caption.c_str(), style, 0);
    if (kind == "IndirectA") {
        MSGBOXPARAMSA p = {};
        p.cbSize = sizeof p;
        p.lpszText = text.c_str();
        p.lpszCaption = caption.c_str();
        p.dwStyle = style;
        return MessageBoxIndirectA(&p);
    }
    const std::wstring wtext = wide(text), wcaption = wide(caption);
    if (kind == "W") return MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), style);
    if (kind == "ExW") return MessageBoxExW(nullptr, wtext.c_str(), wcaption.c_str(), style, 0);
    MSGBOXPARAMSW p = {};
    p.cbSize = sizeof p;
    p.lpszText = wtext.c_str();
    p.lpszCaption = wcaption.c_str();
    p.dwStyle = style;
    return MessageBoxIndirectW(&p);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    record("winmain");
    char cwd[MAX_PATH * 2];
    if (GetCurrentDirectoryA(sizeof cwd, cwd)) record(std::string("cwd ") + cwd);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = 0;
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--msgbox" && i + 4 < argc) {
            const std::string kind = narrow(argv[i + 1]);
            const UINT style = static_cast<UINT>(wcstoul(argv[i + 2], nullptr, 0));
            const int answer = show(kind, style, unhex(narrow(argv[i + 3])), unhex(narrow(argv[i + 4])));
            record("answer " + std::to_string(answer));
            i += 4;
        } else if (arg == L"--sleep" && i + 1 < argc) {
            Sleep(static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10)));
        } else if (arg == L"--crash") {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        } else if (arg == L"--exit" && i + 1 < argc) {
            code = static_cast<int>(wcstol(argv[++i], nullptr, 10));
        } else {
            record("arg " + narrow(arg.c_str()));
        }
    }
    if (argv) LocalFree(argv);
    return code;
}
