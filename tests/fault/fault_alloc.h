// Allocation fault hook of the test builds: every allocation of the program (operator new in
// all its forms, malloc, calloc and realloc) is counted here, and a chosen one can be made to
// fail, so that each out-of-memory path runs in turn.
#pragma once

#include <cstdint>

enum FaultMode : std::int32_t {
    FAULT_OFF = 0,   // count only
    FAULT_ONCE = 1,  // the allocation numbered fail_at fails, the others succeed
    FAULT_FROM = 2,  // the allocation numbered fail_at and every later one fail
};

struct FaultCounts {
    std::int64_t allocations = 0;  // since the hook was armed, failed ones included
    std::int64_t failures = 0;     // allocations that were made to fail
    // Allocations before the program first gave a network its path loss file name (the end of
    // reading the input files), first prepared a network and ran its first step; -1 when that
    // never happened.
    std::int64_t before_path_loss_name = -1;
    std::int64_t before_prepare = -1;
    std::int64_t before_first_step = -1;
};

// Restarts the count and fails from the fail_at-th allocation on (1 is the next one).
// The program binary arms it from the environment instead:
//   QUILLMARSH_FAIL_AT=k  QUILLMARSH_FAIL_MODE=once|from (default once)
//   QUILLMARSH_FAULT_REPORT=path  at exit, the counts are written there, one "name N" line
//                                 each (allocations, failures, before_path_loss_name,
//                                 before_prepare, before_first_step)
void fault_alloc_arm(FaultMode mode, std::int64_t fail_at);
// Back to counting only; the counts stay readable.
void fault_alloc_disarm();
FaultCounts fault_alloc_counts();
