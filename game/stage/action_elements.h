// The element kinds behind the action runner: four callbacks per kind, one
// row per kind. A null entry means that step does nothing for the kind. The runtime reference is the element's own
// record while its section runs (a 32-bit pointer word, 0 = none).
#pragma once
#include <stdint.h>

#include "stage/action_record.h"

// Returns the runtime reference, or 0.
typedef uint32_t (*ElementCreateFn)(ActionSection section);
// Update writes this frame's values; end commits the full ones and frees.
typedef void (*ElementRunFn)(uint32_t runtime);
// The full values of a section that never began.
typedef void (*ElementSkipFn)(const ActionSection& section);

struct ElementKind {
    ElementCreateFn create;
    ElementRunFn update;
    ElementRunFn end;
    ElementSkipFn skip;
};

// Indexed by the kind, 0..19.
extern const ElementKind kElementKinds[kActionKindCount];

// Frees a runtime record without its end (an action that is thrown away).
void element_discard(uint32_t runtime);
