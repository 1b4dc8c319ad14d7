/*
 * Catches message boxes by finding the slot for MessageBoxA in the main executable's import table
 * and pointing it at a function that records the call and returns a preset answer. The constructor
 * sets the answer, empties the list and patches the slot, and the destructor writes the saved
 * pointer back. Answer, list and slot are globals of the process, so two captures must not be
 * alive at once.
 */
#include "msgbox_capture.h"

#include <windows.h>

#include <string.h>

namespace {

std::vector<CapturedBox> g_boxes;
int g_answer = IDOK;
void* g_original;
void** g_slot;

int WINAPI recording_box(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    g_boxes.push_back({text ? text : "", caption ? caption : "", style});
    return g_answer;
}

void** find_import(const char* dll, const char* function) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name; ++desc) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
        // Entry i of the name table and slot i of the address table belong to the same import. The
        // loader overwrites the address table, so names are looked up in the other one.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk));
        auto* slots = reinterpret_cast<void**>(base + desc->FirstThunk);
        for (size_t i = 0; names[i].u1.AddressOfData; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
            auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) return &slots[i];
        }
    }
    return nullptr;
}

void write_slot(void** slot, void* value) {
    DWORD old = 0;
    // The import table may lie in a read-only page, so it is opened for the write and its old
    // protection restored.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

MessageBoxCapture::MessageBoxCapture(int answer) {
    g_answer = answer;
    g_boxes.clear();
    g_slot = find_import("user32.dll", "MessageBoxA");
    if (!g_slot) return;
    g_original = *g_slot;
    write_slot(g_slot, reinterpret_cast<void*>(&recording_box));
    installed_ = true;
}

MessageBoxCapture::~MessageBoxCapture() {
    if (installed_) write_slot(g_slot, g_original);
}

const std::vector<CapturedBox>& MessageBoxCapture::boxes() const { return g_boxes; }
void MessageBoxCapture::clear() { g_boxes.clear(); }
