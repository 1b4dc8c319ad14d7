/*
 * Builds 512 sines once, on the first sine512 call, then answers by masked lookup: 513 reads entry
 * 1.
 */
#include "stage/sine_table.h"

#include <math.h>

namespace {

struct SineTable {
    float value[512];
    SineTable() {
        for (int i = 0; i < 512; ++i) value[i] = (float)sin(6.283185307179586 * i / 512.0);
    }
};

}  // namespace

float sine512(uint32_t index) {
    static const SineTable table;
    return table.value[index & 511];
}
