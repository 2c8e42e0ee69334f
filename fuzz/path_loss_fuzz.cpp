// Fuzz target: the path loss reader, then the table stepped through every frame with lookups.
// The first input byte picks the station count, the second the path loss limit; the rest is
// the file.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/list_typed.h"
#include "net/path_loss.h"
#include "scratch_file.h"

namespace {

// Small enough that a frame stays small whatever the file says.
constexpr std::int32_t MAX_STATIONS = 40;
constexpr std::array<double, 6> LIMITS = {0.0,    2000.0, 1.0e-300,
                                          -1.0,   std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "path_loss_fuzz: %s\n", what);
        std::abort();
    }
}

// Looks every pair up, the ids just outside the table included.
void look_up_all(const PathLossTable* table, std::int32_t n) {
    for (std::int32_t row = -1; row <= n; ++row) {
        for (std::int32_t column = -1; column <= n; ++column) {
            std::int32_t out = 7;
            const Result r = path_loss_lookup(table, row, column, &out);
            const bool inside = row >= 0 && row < n && column >= 0 && column < n;
            if (inside) {
                require(r == RES_SUCCESS && (out == 0 || out == 1), "lookup inside the table");
            } else {
                require(r == RES_INVALID_ARGUMENT && out == 7, "lookup outside the table");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile input{"quillmarsh-path-loss-fuzz"};
    if (size < 2) return -1;  // not worth keeping in the corpus
    const std::int32_t n = data[0] % (MAX_STATIONS + 1);
    const double limit = LIMITS[data[1] % LIMITS.size()];
    const char* path = input.write(data + 2, size - 2);

    PathLossTable* table = nullptr;
    const Result created = path_loss_create(&table, n, limit, path);
    require(created == RES_SUCCESS || created == RES_SIMULATION_FILE_CORRUPTED ||
                created == RES_OUT_OF_MEMORY,
            "unexpected result of path_loss_create");
    require(table != nullptr, "a table is handed back whenever the record was allocated");
    if (created == RES_SUCCESS) {
        require(path_loss_rewind(table) == RES_SUCCESS, "path_loss_rewind");
        look_up_all(table, n);
        // Step to every frame's time in turn, then once more past the last.
        double previous = -std::numeric_limits<double>::infinity();
        for (const ListNode* node = table->frames->list->first; node != nullptr;
             node = node->next) {
            const double time = list_item_as<PathLossFrame>(node)->time;
            require(!(time < previous), "frames are in time order");
            previous = time;
            require(path_loss_advance(table, time) == RES_SUCCESS, "path_loss_advance");
            require(table->current_frame == list_item_as<PathLossFrame>(node),
                    "one advance lets the frame of that time take effect");
            look_up_all(table, n);
        }
        require(path_loss_advance(table, std::numeric_limits<double>::infinity()) == RES_SUCCESS,
                "path_loss_advance past the end");
    }
    require(path_loss_destroy(&table) == RES_SUCCESS && table == nullptr, "path_loss_destroy");
    return 0;
}
