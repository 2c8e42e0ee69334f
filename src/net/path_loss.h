// PathLossTable: station-to-station reachability over time, read from a path loss file, as a
// time-ordered series of frames that the network steps through while the run goes on.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "core/ordered_list.h"
#include "core/result.h"

struct PathLossFrame {
    double time = 0.0;  // seconds: from when the frame applies
    // N x N flags in one block, row by row: reachable[a * N + b] is 1 when a reaches b.
    std::int32_t* reachable = nullptr;  // owned, from std::calloc
};

struct PathLossTable {
    std::int32_t station_count = 0;
    OrderedList* frames = nullptr;  // of PathLossFrame by time, unique; owned with the frames
    ListNode* frame_cursor = nullptr;  // the node of upcoming_frame
    PathLossFrame* current_frame = nullptr;   // null before the first frame takes effect
    PathLossFrame* upcoming_frame = nullptr;  // null when no frame is left
};

// Orders two frames by time: 0 when equal, -1 when the first is earlier, 1 otherwise (later, or
// either time not a number). Both are PathLossFrame: a search key is a frame holding only the
// wanted time. A ListCompareFn; the context is unused.
int compare_frame_times(const void* frame, const void* other, void* context);

// Allocates a table and loads the file into it as path_loss_init does. A negative N or a null
// handle or name is refused with the handle left null, as is a failed allocation of the record
// (RES_OUT_OF_MEMORY). On a load failure the partly built table stays in the handle for the
// caller to destroy.
Result path_loss_create(PathLossTable** handle, std::int32_t station_count,
                        double max_path_loss, const char* file_name);
// Sets every field of the record afresh (fini first one that holds frames) and loads the file:
// records of a time, a row station id and N path losses. An entry is reachable when
// max_path_loss >= its loss, so a loss of nan never is, nor inf under a finite limit.
// The reading ends normally at the end of the file, or where a record's time or row is a word.
// RES_SIMULATION_FILE_OPEN_FAILED: the file cannot be opened, or it is a directory.
// RES_SIMULATION_FILE_CORRUPTED: a row that is a number but no valid id, a row id outside 0 to
// N - 1, or a path loss that is missing or not a number; frames read so far stay, and the
// caller must still fini the record.
Result path_loss_init(PathLossTable* table, std::int32_t station_count, double max_path_loss,
                      const char* file_name);
// The same, and on RES_SIMULATION_FILE_CORRUPTED writes the line (from 1) of the field where
// reading stopped; 0 for every other result.
Result path_loss_init_at(PathLossTable* table, std::int32_t station_count, double max_path_loss,
                         const char* file_name, std::int64_t* failed_line);
// No frame in effect, the earliest upcoming.
Result path_loss_rewind(PathLossTable* table);
// Lets the upcoming frame take effect when its time has come by now: at most one frame per
// call, so a table that has fallen behind catches up one frame per step.
Result path_loss_advance(PathLossTable* table, double now);
// Writes 1 when the row station reaches the column station in the frame in effect, 0 when it
// does not or no frame is in effect. An id outside 0 to N - 1 gives RES_INVALID_ARGUMENT and
// writes nothing.
Result path_loss_lookup(const PathLossTable* table, std::int32_t row, std::int32_t column,
                        std::int32_t* out);
// Frees every frame and the list; the record stays, emptied.
Result path_loss_fini(PathLossTable* table);
// A handle that holds null is refused.
Result path_loss_destroy(PathLossTable** handle);
