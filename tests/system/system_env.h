// The system commands' tests run on the buttons' bench (ui_env.h): the game
// task frame by frame with fed input. This adds the command ids of modules
// 9 and 12 and a frame with held keys and the wheel.
#pragma once
#include <gtest/gtest.h>

#include "kiv_test.h"
#include "ui_env.h"

namespace systest {

using uitest::cmd;

// Module 2.
constexpr uint32_t kTextSetIcon = cmd(2, 1), kTextSetBtn = cmd(2, 5), kTextAdvance = cmd(2, 13), kTextA = cmd(2, 16),
                   kTextWa = cmd(2, 17);
// Module 9.
constexpr uint32_t kSkipSet = cmd(9, 0), kSkipIs = cmd(9, 1), kAutoSet = cmd(9, 2), kAutoIs = cmd(9, 3),
                   kAutoSetTime = cmd(9, 4), kAutoGetTime = cmd(9, 5), kChangeWindowMode = cmd(9, 6),
                   kSkipUnreadSet = cmd(9, 7), kEffectEnable = cmd(9, 8), kGetWindowMode = cmd(9, 9),
                   kSkipUnreadIs = cmd(9, 10), kIsEffectEnable = cmd(9, 11), kGetMousePos = cmd(9, 12),
                   kGetLocalDate = cmd(9, 13), kClearUserMemory = cmd(9, 14), kLoadFont = cmd(9, 15),
                   kSetFontType = cmd(9, 17), kKeyCanncel = cmd(9, 18), kLoadFontEx = cmd(9, 20),
                   kPushMemory = cmd(9, 21), kPopMemory = cmd(9, 22), kLpush = cmd(9, 23), kLpop = cmd(9, 24),
                   kClearPushKeyAccum = cmd(9, 25), kGetPushKeyAccum = cmd(9, 26), kSetFontSize = cmd(9, 27),
                   kGetFontSize = cmd(9, 28), kGetFontType = cmd(9, 29), kSetFontEffect = cmd(9, 30),
                   kGetFontEffect = cmd(9, 31), kGetPullKey = cmd(9, 32), kGetOnKey = cmd(9, 33),
                   kGetPushKey = cmd(9, 34), kInputClear = cmd(9, 35), kChangeWindowSize = cmd(9, 36),
                   kChangeAspectMode = cmd(9, 37), kAspectPositionEnable = cmd(9, 38),
                   kIsAspectPositionEnable = cmd(9, 39), kGetAspectMode = cmd(9, 40), kGetMonitorSize = cmd(9, 41),
                   kGetWindowPos = cmd(9, 42), kGetSystemMetrics = cmd(9, 43), kSetSystemPath = cmd(9, 44),
                   kSetAllMosaicThumbnail = cmd(9, 45), kEnableWindowChange = cmd(9, 46),
                   kIsEnableWindowChange = cmd(9, 47), kSetCursor = cmd(9, 48), kSetHideCursorTime = cmd(9, 49),
                   kGetHideCursorTime = cmd(9, 50), kLsize = cmd(9, 53), kGetAsyncKey = cmd(9, 54);
// Module 12.
constexpr uint32_t kSystemBtnSet = cmd(12, 0), kSystemBtnRelease = cmd(12, 1), kSystemBtnEnable = cmd(12, 2);
// Module 23.
constexpr uint32_t kCreateMessage = cmd(23, 0), kGetMessage = cmd(23, 1), kGetMessageParam = cmd(23, 2);

struct Input {
    uint32_t push = 0;
    uint32_t on = 0;
    int32_t wheel = 0;
};

// One frame with these keys pushed and held and the wheel turned; the mouse
// stays where the game's last frame had it.
inline void input_frame(uitest::Game& g, Input in) {
    KivInputFrame f{};
    f.push = in.push;
    f.on = in.on;
    f.wheel = in.wheel;
    f.mouse_x = KIV_INPUT_HOLD;
    f.mouse_y = KIV_INPUT_HOLD;
    f.active = -1;
    const KivTestApi* t = uitest::api();
    t->feed(t->frame_number(), &f);
    EXPECT_EQ(t->run_frames(1), 1u) << "the engine loop ended";
}

}  // namespace systest
