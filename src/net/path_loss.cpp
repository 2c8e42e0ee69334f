/*
 * Loads a file of path loss records into a time-ordered list of frames and answers whether one
 * station reaches another at the current point of a run. path_loss_create and path_loss_init both
 * end in path_loss_init_at, where read_records turns each loss into a 0 or 1 flag, so the losses
 * themselves are not kept. Loading leaves no frame selected: path_loss_rewind has to come next,
 * then path_loss_advance moves through the list and path_loss_lookup reads the frame it selected.
 * path_loss_fini frees the frames, and a table from path_loss_create goes back through
 * path_loss_destroy.
 */
#include "net/path_loss.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "core/list_typed.h"
#include "core/text_file.h"
#include "core/token_reader.h"

namespace {

// The block came from calloc and so goes back through free, while the frame itself came from new.
// A frame whose block could not be allocated still has a null pointer here, which free accepts.
void free_frame(PathLossFrame* frame) {
    std::free(frame->reachable);
    delete frame;
}

struct FrameDeleter {
    void operator()(PathLossFrame* frame) const { free_frame(frame); }
};
using FrameHandle = std::unique_ptr<PathLossFrame, FrameDeleter>;

// The offset of an entry in a frame's block; ids are already known to lie in 0 to N - 1.
std::size_t cell_index(std::int32_t station_count, std::int32_t row, std::int32_t column) {
    // Both factors are widened before the product, which could pass the int32 range for N = 50000.
    // With N = 3, row 2 and column 1 land on 2 * 3 + 1 = 7.
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(station_count) +
           static_cast<std::size_t>(column);
}

Result create_frame(double time, std::int32_t station_count, FrameHandle* out) {
    const auto n = static_cast<std::size_t>(station_count);
    constexpr std::size_t MAX_CELLS =
        std::numeric_limits<std::size_t>::max() / sizeof(std::int32_t);
    // Dividing tests the size without computing a product that might wrap. Where size_t has 32
    // bits, MAX_CELLS is 1073741823, so n = 40000 gives a quotient of 26843 and is refused. The n
    // != 0 test keeps the division away from zero.
    if (n != 0 && n > MAX_CELLS / n) return RES_OUT_OF_MEMORY;
    const std::size_t cells = n * n;
    FrameHandle frame{new (std::nothrow) PathLossFrame{}};
    if (!frame) return RES_OUT_OF_MEMORY;
    frame->time = time;
    // One zeroed block: calloc hands a large one out as untouched pages, so the rows no record
    // names cost no memory until they are read.
    frame->reachable =
        static_cast<std::int32_t*>(std::calloc(cells == 0 ? 1 : cells, sizeof(std::int32_t)));
    // calloc may return null for a size of zero, so N = 0 asks for one cell and null here can only
    // mean a failed allocation. The handle frees the frame on this return.
    if (frame->reachable == nullptr) return RES_OUT_OF_MEMORY;
    *out = std::move(frame);
    return RES_SUCCESS;
}

// Finds the frame of a time, or creates and inserts it when there is none.
Result frame_of_time(PathLossTable* table, double time, PathLossFrame** out) {
    PathLossFrame key{};
    key.time = time;
    ListNode* node = nullptr;
    const Result found =
        ordered_list_find(table->frames, &node, compare_frame_times, &key, nullptr);
    if (found == RES_SUCCESS) {
        *out = list_item_as<PathLossFrame>(node);
        return RES_SUCCESS;
    }
    if (found != RES_LIST_ITEM_NOT_FOUND) return found;
    // The handle owns the new frame until the list has accepted it. If the insert fails the frame
    // is freed on return; release comes only after success, since path_loss_fini frees whatever
    // the list holds.
    FrameHandle frame;
    if (Result r = create_frame(time, table->station_count, &frame); r != RES_SUCCESS) return r;
    if (Result r = ordered_list_insert(table->frames, frame.get(), true); r != RES_SUCCESS) {
        return r;
    }
    *out = frame.release();
    return RES_SUCCESS;
}

// The end of the file ends the reading normally, unless it came from a read error.
Result reading_ended(const TokenReader* reader) {
    return std::ferror(reader->file) != 0 ? RES_SIMULATION_FILE_CORRUPTED : RES_SUCCESS;
}

// A record is a time, a row and then exactly N losses. With N = 2 and a limit of 100, the fields
// 0.5 1 90 120 set cells 2 and 3 of the frame for 0.5 to 1 and 0. A second record for the same
// time and row overwrites the first.
Result read_records(PathLossTable* table, double max_path_loss, TokenReader* reader) {
    const std::int32_t n = table->station_count;
    // Records of one time usually follow each other; their frame is then not searched again.
    PathLossFrame* frame = nullptr;
    for (;;) {
        double time = 0.0;
        TokenStatus status = token_reader_read_real(reader, &time);
        if (status == TOKEN_END) return reading_ended(reader);
        if (status == TOKEN_NOT_NUMBER) return RES_SUCCESS;
        if (status != TOKEN_OK) return RES_SIMULATION_FILE_CORRUPTED;

        std::int32_t row = 0;
        status = token_reader_read_int(reader, &row);
        // When the reading ends at this field, the time just read is dropped and no frame is
        // created for it.
        if (status == TOKEN_END) return reading_ended(reader);
        if (status == TOKEN_NOT_NUMBER) return RES_SUCCESS;
        if (status != TOKEN_OK) return RES_SIMULATION_FILE_CORRUPTED;
        // This has to come before cell_index, which does not check its ids and would give a place
        // outside the block.
        if (row < 0 || row >= n) return RES_SIMULATION_FILE_CORRUPTED;

        PathLossFrame key{};
        key.time = time;
        // The remembered pointer stays valid while other frames are inserted, because each frame
        // is a separate allocation.
        if (frame == nullptr || compare_frame_times(frame, &key, nullptr) != 0) {
            if (Result r = frame_of_time(table, time, &frame); r != RES_SUCCESS) return r;
        }
        std::int32_t* cells = frame->reachable + cell_index(n, row, 0);
        for (std::int32_t column = 0; column < n; ++column) {
            double loss = 0.0;
            // Once the row is read, N losses have to follow, so the end of the file or a word is
            // an error here, unlike in the two fields above. Flags already written to the row
            // stay.
            if (token_reader_read_real(reader, &loss) != TOKEN_OK) {
                return RES_SIMULATION_FILE_CORRUPTED;
            }
            cells[column] = max_path_loss >= loss ? 1 : 0;  // false for nan
        }
    }
}

}  // namespace

// Exact equality decides whether two records share a frame: times of 1.0 and 1.0001 get a frame
// each.
int compare_frame_times(const void* frame, const void* other, void* /*context*/) {
    const double a = static_cast<const PathLossFrame*>(frame)->time;
    const double b = static_cast<const PathLossFrame*>(other)->time;
    if (a == b) return 0;
    if (a < b) return -1;
    return 1;
}

Result path_loss_init(PathLossTable* table, std::int32_t station_count, double max_path_loss,
                      const char* file_name) {
    return path_loss_init_at(table, station_count, max_path_loss, file_name, nullptr);
}

Result path_loss_init_at(PathLossTable* table, std::int32_t station_count, double max_path_loss,
                         const char* file_name, std::int64_t* failed_line) {
    // Cleared before the checks, so that a refused argument also gives 0.
    if (failed_line != nullptr) *failed_line = 0;
    if (table == nullptr || file_name == nullptr) return RES_INVALID_ARGUMENT;
    *table = PathLossTable{};
    if (station_count < 0) return RES_INVALID_ARGUMENT;
    OwnedFile file;
    // The file is opened before the list is created, so a failed open leaves a table with no list
    // and a station count of 0.
    if (Result r = text_file_open(file_name, "r", &file); r != RES_SUCCESS) return r;
    if (Result r = ordered_list_create(&table->frames, compare_frame_times, nullptr);
        r != RES_SUCCESS) {
        return r;
    }
    // read_records takes N from the table, so this has to be set before it runs.
    table->station_count = station_count;
    TokenReader reader;
    token_reader_init(&reader, file.get());
    try {
        const Result r = read_records(table, max_path_loss, &reader);
        if (r == RES_SIMULATION_FILE_CORRUPTED && failed_line != nullptr) {
            *failed_line = reader.token_line;
        }
        return r;
    } catch (const std::bad_alloc&) {  // a token too long to hold
        // Frames inserted before the exception are still in the table's list, so path_loss_fini is
        // due after this result too.
        return RES_OUT_OF_MEMORY;
    }
}

Result path_loss_create(PathLossTable** handle, std::int32_t station_count,
                        double max_path_loss, const char* file_name) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    if (file_name == nullptr || station_count < 0) return RES_INVALID_ARGUMENT;
    std::unique_ptr<PathLossTable> owned{new (std::nothrow) PathLossTable{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    const Result loaded = path_loss_init(owned.get(), station_count, max_path_loss, file_name);
    *handle = owned.release();  // even on failure: the caller destroys a partly loaded table
    return loaded;
}

Result path_loss_rewind(PathLossTable* table) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    // A table without a list, as after path_loss_fini or a failed open, is accepted and simply has
    // no upcoming frame.
    table->frame_cursor = table->frames != nullptr ? table->frames->list->first : nullptr;
    table->upcoming_frame = table->frame_cursor != nullptr
                                ? list_item_as<PathLossFrame>(table->frame_cursor)
                                : nullptr;
    // Lookups give 0 until path_loss_advance has run, even when the first frame is at time 0.
    table->current_frame = nullptr;
    return RES_SUCCESS;
}

// With frames at 0, 10 and 20, a first call with now = 25 after a rewind selects the frame of 0,
// the second that of 10 and the third that of 20. Further calls change nothing, so the last frame
// stays in effect.
Result path_loss_advance(PathLossTable* table, double now) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    if (table->upcoming_frame == nullptr || table->upcoming_frame->time > now) return RES_SUCCESS;
    table->current_frame = table->upcoming_frame;
    // The cursor is not null here, because it is set together with upcoming_frame, both here and
    // in path_loss_rewind. The two have to change as a pair.
    table->frame_cursor = table->frame_cursor->next;
    table->upcoming_frame = table->frame_cursor != nullptr
                                ? list_item_as<PathLossFrame>(table->frame_cursor)
                                : nullptr;
    return RES_SUCCESS;
}

Result path_loss_lookup(const PathLossTable* table, std::int32_t row, std::int32_t column,
                        std::int32_t* out) {
    if (table == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    // Taken as unsigned, every negative id is out of range as well.
    const auto count = static_cast<std::uint32_t>(table->station_count);
    // An emptied table has a count of 0 and therefore refuses every id.
    if (static_cast<std::uint32_t>(row) >= count || static_cast<std::uint32_t>(column) >= count) {
        return RES_INVALID_ARGUMENT;
    }
    const PathLossFrame* frame = table->current_frame;
    *out = frame != nullptr ? frame->reachable[cell_index(table->station_count, row, column)] : 0;
    return RES_SUCCESS;
}

// The reset at the end also clears the cursor and frame pointers, which would otherwise point to
// freed memory, and lets a second call succeed with nothing to do.
Result path_loss_fini(PathLossTable* table) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    if (table->frames != nullptr) {
        void* item = nullptr;
        do {
            // The loop relies on an empty list giving success with a null item. Each frame is
            // freed only after it has left the list.
            if (Result r = ordered_list_pop_front(table->frames, &item); r != RES_SUCCESS) return r;
            if (item != nullptr) free_frame(static_cast<PathLossFrame*>(item));
        } while (item != nullptr);
        if (Result r = ordered_list_destroy(&table->frames); r != RES_SUCCESS) return r;
    }
    *table = PathLossTable{};
    return RES_SUCCESS;
}

Result path_loss_destroy(PathLossTable** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    // The caller's handle is nulled before the teardown, so a second destroy through it is
    // refused. The record itself is deleted on return, after path_loss_fini has used it.
    std::unique_ptr<PathLossTable> owned{std::exchange(*handle, nullptr)};
    return path_loss_fini(owned.get());
}
