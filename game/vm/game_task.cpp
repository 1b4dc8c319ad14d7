// The "StartFunc" game task: first frame, the frame road, and the end.
#include "vm/game_task.h"

#include <string.h>

#include "shell/system_data.h"
#include "vm/machine.h"
#include "vm/modules.h"
#include "vm/scramble.h"
#include "vm/script_tables.h"
#include "util/log.h"

namespace {

constexpr uint32_t kInitFailure = 0x80004005u;

CommandContext* context_of(void* record) { return &static_cast<GameState*>(record)->context; }

bool init_step(bool ok, const char* failure) {
    if (ok) return true;
    log_error("%s", failure);
    KivEnd();
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Task procedures

int KIVAPI start_task_frame(void* record) {
    CommandContext* c = context_of(record);
    // A start-up that failed leaves the machine half made: nothing runs on
    // it in the frames until the engine ends.
    if (task_state_of(c) & kTaskInitFailed) return 0;
    game_frame(c);
    return 0;
}

int KIVAPI start_task_first_frame(void* record) {
    GameState* state = static_cast<GameState*>(record);
    CommandContext* c = &state->context;
    if (!system_data_load(state) && !system_data_create(state)) {
        task_state_set(c, kTaskInitFailed);
        KivEnd();
        KivTaskChangeNext(start_task_frame);
        return 0;
    }
    access_list_load(state);
    if (game_init(c) != 0) task_state_set(c, kTaskInitFailed);
    KivTaskChangeNext(start_task_frame);
    return 0;
}

int KIVAPI start_task_destroy(void* record) {
    GameState* state = static_cast<GameState*>(record);
    CommandContext* c = &state->context;
    // Nothing may be released while a job of the work process still uses the
    // record, and no new one may start on it: closing the window, or an end
    // run by the worker, gets here with the machine handed over.
    vm_work_process_stop(c);
    if (task_state_of(c) & kTaskInitDone) run_last_process(c);
    game_uninit(c);
    // Only data that was loaded or made whole is written back.
    if (system_data_ready(state)) system_data_save(state);
    access_list_save(state);
    system_data_free(state);
    access_list_free(state);
    if (game_state() == state) game_state_bind(nullptr);
    return 0;
}

extern "C" int KIVAPI start_func(void) {
    void* data = nullptr;
    KivHandle task =
        KivTaskCreate(start_task_first_frame, start_task_destroy, sizeof(GameState), &data, 1, 0, "StartFunc");
    if (data == nullptr) return 0;
    KivTaskSetTaskData(task);
    game_state_bind(static_cast<GameState*>(data));
    return 1;
}

// ---------------------------------------------------------------------------
// Start-up and release

void debug_data_register(CommandContext* c) {
    ScriptMemory* mem = &c->memory;
    mem->debug_slots[0] = mem->user_memory;
    mem->debug_slots[1] = mem->temp_memory;
    mem->debug_slots[2] = mem->system_memory;
    mem->debug_slots[3] = &mem->ebp;
    mem->debug_slots[4] = &mem->esp;
    KivDebugSetData(11, &mem->debug_slots[0], kUserMemoryWords);
    KivDebugSetData(13, &mem->debug_slots[1], 256);
    KivDebugSetData(12, &mem->debug_slots[2], kSystemMemoryWords);
    KivDebugSetData(17, &mem->debug_slots[3], 1);
    KivDebugSetData(18, &mem->debug_slots[4], 1);
}

uint32_t game_init(CommandContext* c) {
    task_state_clear(c, kTaskInitDone | kTaskInitFailed);
    bool ok = init_step(vm_load_script(&c->machine), "script load error") &&
              init_step(filelist_load(c), "filelist load error") &&
              init_step(textlist_load(c), "textlist load error") &&
              init_step(tablelist_load(c), "tablelist load error") &&
              init_step(pointlist_load(c), "pointlist load error") && modules_init(kInitBeforeReset, c);
    if (!ok) return kInitFailure;
    reset_game_state(c);
    modules_init(kInitAfterReset, c);
    c->render = KivRenderInit();
    if (!init_step(c->render != 0, "render init error")) return kInitFailure;
    KivRenderSetActive(c->render);
    c->call_list = KivListCreate();
    if (!init_step(c->call_list != 0, "list create error")) return kInitFailure;
    if (!init_step(open_file_list_create(&c->memory), "saveload initialize error")) return kInitFailure;
    if (!modules_init(kInitAfterLists, c)) return kInitFailure;
    debug_data_register(c);
    task_state_set(c, kTaskInitDone);
    return 0;
}

void game_uninit(CommandContext* c) {
    modules_run(kPhaseUninit, c);
    call_list_clear(c);
    open_file_list_free(&c->memory);
    vm_free_script(&c->machine);
    KivListRelease(c->call_list);
    c->call_list = 0;
    KivRenderUninit(c->render);
    c->render = 0;
    script_tables_free(c);
}

// ---------------------------------------------------------------------------
// The frame road

namespace {

// The render lock of one frame road. The work process runs each of the
// machine's instructions inside that lock, so the road holds it while the
// machine is handed over: from its start, or from the moment a step hands
// over, for everything after that step.
class FrameLock {
public:
    explicit FrameLock(CommandContext* c) : c_(c) { follow(); }
    ~FrameLock() {
        if (held_) KivRenderUnlock();
    }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;
    // Called after anything that may have run the machine.
    void follow() {
        if (!held_ && vm_worker_active(c_)) {
            KivRenderLock();
            held_ = true;
        }
    }
    bool held() const { return held_; }

private:
    CommandContext* c_;
    bool held_ = false;
};

void step(CommandContext* c, const FrameRoad& road, FrameLock& lock) {
    if (vm_worker_active(c)) return;
    if (road.effect_update && road.effect_update(c) != 0) return;
    if (road.sync_action_running && road.sync_action_running(c)) {
        if (!KivEffectIs() && road.text_update) road.text_update(c);
        return;
    }
    if (KivEffectIs()) return;
    InputGuard* guard = &c->input_guard;
    if (guard->length != 0 && KivtimeGetTime() - guard->start >= guard->length) guard->length = 0;
    if (road.thread_dispatch && road.thread_dispatch(c)) {
        bool stayed = vm_run(c);
        lock.follow();
        if (!stayed) return;
    }
    if (road.button_update && road.button_update(c)) {
        vm_run(c);
        return;
    }
    if (road.system_button_poll && road.system_button_poll(c)) {
        vm_run(c);
        return;
    }
    vm_run(c);
    lock.follow();
    if (road.text_update) road.text_update(c);
}

void frame_road(CommandContext* c, const FrameRoad& road, FrameLock& lock) {
    // While the work process runs the machine, the dispatch only posts: a
    // jump would move the pc under the worker.
    if (road.message_dispatch && road.message_dispatch(c)) {
        if (!lock.held()) vm_run(c);
        return;
    }
    if (IsMovie()) return;
    KivFrameRateSet(get_skip_flags() != 0 ? -1 : 60);
    c->key_push |= KivInputGetKeyPush();
    if (road.image_clear_frame) road.image_clear_frame(c);
    step(c, road, lock);
    lock.follow();
    modules_run(kPhaseFrame, c);
    if (road.image_apply_all) road.image_apply_all(c);
}

}  // namespace

void script_step(CommandContext* c) {
    FrameLock lock(c);
    step(c, kFrameRoad, lock);
}

void game_frame_on(CommandContext* c, const FrameRoad& road) {
    // The modules share the record with the worker's instructions.
    FrameLock lock(c);
    frame_road(c, road, lock);
}

void game_frame(CommandContext* c) { game_frame_on(c, kFrameRoad); }
