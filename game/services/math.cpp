// Module 20: random numbers and absolute values.
#include "kiv.h"
#include "services/services.h"
#include "util/log.h"
#include "vm/context.h"

// Both bounds are inclusive and may come in either order: 3 and -2 with r = 10 give a span of 6,
// then 10 % 6 = 4, so the result is 2.
int32_t random_in_range(int32_t lo, int32_t hi, uint32_t r) {
    if (hi < lo) {
        int32_t t = lo;
        lo = hi;
        hi = t;
    }
    // At most 2^32 values: hi - lo + 1 never overflows or reaches 0 here.
    uint64_t span = (uint64_t)((int64_t)hi - (int64_t)lo) + 1;
    return (int32_t)((int64_t)lo + (int64_t)(r % span));
}

int cmd_random(CommandContext* c) {
    int32_t lo = (int32_t)value_stack_pop(c);
    int32_t hi = (int32_t)value_stack_pop(c);
    int32_t v = random_in_range(lo, hi, (uint32_t)KivRandomEx());
    set_result(c, (uint32_t)v);
    log_trace("[%d] random %d, %d", v, lo, hi);
    return 1;
}

int cmd_abs(CommandContext* c) {
    uint32_t v = value_stack_pop(c);
    // Negated as unsigned, since -2147483648 has no positive int32_t: 0x80000000 comes out
    // unchanged.
    uint32_t r = (int32_t)v < 0 ? 0u - v : v;
    set_result(c, r);
    log_trace("[%d] abs %d", (int)r, (int)v);
    return 1;
}
