// Drives the script machine in-process: a zeroed game-state record bound as
// the running game, a Script.src and tables built by the fixtures, and the
// engine's log ring when the engine offers it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "tables.h"
#include "vm/context.h"
#include "vm/machine.h"
#include "vm/platform.h"

namespace vmtest {

inline const KivTestApi* test_api() {
    static const KivTestApi* api = KivTestGetInterface(KIV_TEST_API_VERSION);
    return api;
}

// Log lines written since the mark. Without the engine's log ring every
// check fails: a missing interface must not pass for an empty log.
class LogMark {
public:
    LogMark() : since_(available() && test_api()->log_last_seq ? test_api()->log_last_seq() : 0) {}
    static bool available() { return test_api() && test_api()->log_find; }
    bool has(const char* needle) const { return found(needle, true); }
    bool lacks(const char* needle) const { return found(needle, false); }

private:
    bool found(const char* needle, bool wanted) const {
        if (!available()) {
            ADD_FAILURE() << "the engine offers no log ring to look for \"" << needle << "\" in";
            return false;
        }
        return (test_api()->log_find(since_, needle) != 0) == wanted;
    }
    uint32_t since_;
};

// A thread that the test joins with a deadline: a regression that never
// returns fails the test instead of hanging it (the thread is then left to
// the process's end).
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body) : done_(std::make_shared<std::atomic<bool>>(false)) {
        std::shared_ptr<std::atomic<bool>> done = done_;
        thread_ = std::thread([body = std::move(body), done] {
            body();
            done->store(true);
        });
    }
    ~BoundedThread() {
        if (thread_.joinable()) thread_.detach();
    }
    // True when the body returned within ms.
    bool join_within(uint32_t ms) {
        if (!thread_.joinable()) return true;
        const uint32_t start = vm_ticks_ms();
        while (!done_->load()) {
            if (vm_ticks_ms() - start >= ms) return false;
            vm_sleep_ms(1);
        }
        thread_.join();
        return true;
    }

private:
    // Shared with a detached thread, which may outlive the object.
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
};

inline uint8_t* engine_copy(const std::vector<uint8_t>& bytes) {
    uint8_t* p = static_cast<uint8_t*>(KivMemoryAlloc((uint32_t)bytes.size() + 1, 1));
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    return p;
}

class Machine {
public:
    Machine() {
        state_ = static_cast<GameState*>(calloc(1, sizeof(GameState)));
        c = &state_->context;
        game_state_bind(state_);
        c->call_list = KivListCreate();
    }
    ~Machine() {
        call_list_clear(c);
        KivListRelease(c->call_list);
        vm_free_script(&c->machine);
        set_table(&c->data.text, &c->data.text_size, {});
        set_table(&c->data.file, &c->data.file_size, {});
        set_table(&c->data.mem, &c->data.mem_size, {});
        set_table(&c->data.point, &c->data.point_size, {});
        KivMemoryFree(c->access.access_bits);
        game_state_bind(nullptr);
        free(state_);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Script.src and its Point.dat from the assembler.
    bool load(const fixtures::ScriptAssembler& a) {
        set_table(&c->data.point, &c->data.point_size, a.points());
        std::vector<uint8_t> s = a.script();
        return vm_set_script(&c->machine, s.data(), (uint32_t)s.size());
    }
    bool load_raw(const std::vector<uint8_t>& script) {
        return vm_set_script(&c->machine, script.data(), (uint32_t)script.size());
    }
    void mem(const std::vector<uint32_t>& words) {
        set_table(&c->data.mem, &c->data.mem_size, fixtures::mem_table(words));
    }
    void text(const std::vector<uint8_t>& table) { set_table(&c->data.text, &c->data.text_size, table); }
    void files(const std::vector<uint8_t>& table) { set_table(&c->data.file, &c->data.file_size, table); }
    void access_bits(uint32_t size) {
        KivMemoryFree(c->access.access_bits);
        c->access.access_bits = static_cast<uint8_t*>(KivMemoryAlloc(size, 1));
        c->access.access_size = size;
    }

    bool run() { return vm_run(c); }
    uint32_t r(int n) const { return c->memory.registers[n]; }
    uint32_t pc() const { return c->machine.pc; }
    uint32_t end() const { return c->machine.size; }
    GameState* state() { return state_; }

    CommandContext* c;

private:
    static void set_table(uint8_t** slot, uint32_t* size, const std::vector<uint8_t>& bytes) {
        KivMemoryFree(*slot);
        *slot = nullptr;
        *size = 0;
        if (bytes.empty()) return;
        *slot = engine_copy(bytes);
        *size = (uint32_t)bytes.size();
    }
    GameState* state_;
};

// A command slot taken over for one test and put back after it.
class ScopedCommand {
public:
    ScopedCommand(uint32_t id, CommandHandler handler) : id_(id) { previous_ = command_handler_replace(id, handler); }
    ~ScopedCommand() { command_handler_replace(id_, previous_); }

private:
    uint32_t id_;
    CommandHandler previous_;
};

// Command slots the tests borrow: unbuilt ones of module 9 and 18.
constexpr uint32_t kTestCommandA = 0x90036;  // system 54
constexpr uint32_t kTestCommandB = 0x90035;  // system 53
constexpr uint32_t kTestCommandC = 0x90034;  // system 52

}  // namespace vmtest
