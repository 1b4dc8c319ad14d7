// kestrav.exe: start-up and shut-down.
#include <windows.h>
#include <shlwapi.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "shell/app_info.h"
#include "shell/engine_setup.h"
#include "shell/first_start_dialog.h"
#include "shell/kestrav_seams.h"
#include "shell/seams.h"
#include "shell/startup_data.h"
#include "shell/startup_messages.h"
#include "util/log.h"
#include "vm/context.h"
#include "vm/game_task.h"

// The localization module reads this from its DllMain, before WinMain runs.
extern "C" {
// The field order is fixed by KestravSeams. The version and size come first so that a reader can
// compare them with its own layout, and the used attribute keeps the object although nothing here
// refers to it.
__declspec(dllexport) __attribute__((used)) KestravSeams kestrav_seams = {
    KESTRAV_SEAMS_VERSION, sizeof(KestravSeams), first_start_dialog,
    get_text_record,       &g_double_byte_rule,  &g_save_documents_candidate,
};
}

namespace {

HANDLE g_instance_semaphore;

// Loads dll\KIV.dll beside the executable, so that the delay-loaded imports
// bind to it and its own dependencies are found in that folder.
bool engine_library_preload(HINSTANCE instance) {
    char path[MAX_PATH + 16];
    DWORD got = GetModuleFileNameA(instance, path, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH, so that value counts as a failure
    // too.
    if (got == 0 || got >= MAX_PATH) return false;
    PathRemoveFileSpecA(path);
    // sizeof counts the terminating null: the suffix takes 13 bytes, so a folder of 247 characters
    // still fits in 260 and one of 248 is refused.
    if (strlen(path) + sizeof("\\dll\\KIV.dll") > MAX_PATH) return false;
    strcat(path, "\\dll\\KIV.dll");
    // The altered search path needs the absolute path built above. The handle is not kept, so the
    // library stays loaded until the process ends.
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr;
}

void close_instance_semaphore() {
    // Clearing the handle afterwards makes a second call harmless.
    if (g_instance_semaphore) CloseHandle(g_instance_semaphore);
    g_instance_semaphore = nullptr;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
    // This must come before the first Kiv call, because that call would make the delay loader look
    // for the library itself.
    if (!engine_library_preload(instance)) return 1;
    if (!app_info_init(instance)) return 1;

    SetLastError(0);
    // Nothing waits on the semaphore; only its name matters, so app_info_init has to have filled
    // product_name. When the name exists already, a valid handle still comes back and must be
    // closed.
    g_instance_semaphore = CreateSemaphoreA(nullptr, 0, 1, g_app_info.product_name);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        close_instance_semaphore();
        return 1;
    }

    EngineParameters parameters;
    memset(&parameters, 0, sizeof parameters);
    KivDefaultCreate(&parameters);
    uint32_t* words = param_words(parameters);
    parameters.instance = instance;
    parameters.start_func = start_func;
    words[kParamFullScreen] = static_cast<uint32_t>(first_start_dialog(instance));
    uint32_t width = g_svga_mode ? 800 : 1280;
    uint32_t height = g_svga_mode ? 600 : 720;
    words[kParamWindowWidth] = words[kParamScreenWidth] = width;
    words[kParamWindowHeight] = words[kParamScreenHeight] = height;
    words[kParamFrameRate] = 60;
    words[kParamReserved16] = words[kParamReserved17] = 0x5FF;
    parameters.title = g_app_info.product_name;
    parameters.class_name = g_app_info.product_name;
    words[kParamReserved5] = 100;
    words[kParamReserved2] = 0;

    config_load(parameters);
    // The command line is parsed after the settings are loaded, so whatever it writes replaces the
    // loaded value.
    command_line_parse(command_line, parameters);
    log_trace("start up : full screen %u, window %ux%u, screen %ux%u, flags 0x%X, save folder %s",
              words[kParamFullScreen], words[kParamWindowWidth], words[kParamWindowHeight], words[kParamScreenWidth],
              words[kParamScreenHeight], words[kParamFlags], g_app_info.save_folder);

    if (!KivInit(&parameters)) {
        close_instance_semaphore();
        // Not a success: say so, and end with a failure code.
        startup_error_box(kMsgEngineInitFailed, MB_ICONEXCLAMATION);
        return 1;
    }
    set_archive_set(0);

    bool run = true;
    if (!check_script_stamp()) {
        int answer = MessageBoxA(GetActiveWindow(), kMsgScriptChanged, kCaptionStampCheck, MB_YESNO | MB_ICONQUESTION);
        // Declining, or a failed deletion, skips the main loop but still passes through KivUninit
        // and returns 0.
        if (answer != IDYES) {
            run = false;
        } else if (!delete_save_data()) {
            MessageBoxA(GetActiveWindow(), kMsgDeleteFailed, kCaptionUnexpected, MB_OK | MB_ICONQUESTION);
            run = false;
        }
    }
    if (run) {
        if (KivDebugIs()) debug_windows_create();
        KivRun();
        // Settings are saved only after a real run, so a declined start leaves the stored ones
        // alone.
        config_save();
    }
    KivUninit();
    // The name is held until the engine is down, so a second copy cannot start during shut-down.
    close_instance_semaphore();
    return 0;
}
