#include "load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/path_loss.h"
#include "net/sim_file.h"
#include "overrides.h"

namespace {

// The line where the simulation file's reader stopped, read again into a scratch network (the
// reader gives the same answer every time); 0 when it cannot tell.
std::int64_t simulation_file_line(const char* path) {
    SimulationGuard scratch;
    if (simulation_create(&scratch.simulation) != RES_SUCCESS) return 0;
    std::int64_t line = 0;
    (void)network_read_file_at(scratch.simulation->network, path, &line);
    return line;
}

// The same for the path loss file, read for the stations the simulation file loaded.
std::int64_t path_loss_file_line(const Simulation* simulation, const char* path) {
    double max_path_loss = 0.0;
    if (sim_params_get_max_path_loss(simulation->params, &max_path_loss) != RES_SUCCESS) return 0;
    PathLossTable table{};
    std::int64_t line = 0;
    (void)path_loss_init_at(&table, network_id_after_last(simulation->network), max_path_loss,
                            path, &line);
    (void)path_loss_fini(&table);
    return line;
}

// "'sim.txt'" or "'sim.txt' at line 5".
std::string where(const std::string& shown, std::int64_t line) {
    std::string text = "'" + shown + "'";
    if (line > 0) text += " at line " + std::to_string(line);
    return text;
}

// "a FIFO", "a directory": what a file that is not a regular one is.
const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

std::string run_input_problem(const char* path) {
    if (path == nullptr) return {};
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return {};
    struct stat status {};
    const bool known = fstat(descriptor, &status) == 0;
    (void)close(descriptor);
    if (!known || S_ISREG(status.st_mode)) return {};
    return std::string("it is ") + file_kind(status.st_mode) + ", not a regular file";
}

Result run_configure_load(Simulation* simulation, void* data) {
    auto* context = static_cast<RunLoadContext*>(data);
    context->file_read = true;
    const RunOptions& o = *context->options;
    RunMessage message{};
    if (Result r = overrides_apply(o, simulation->params, &message); r != RES_SUCCESS) {
        context->refused = message.data();
        return r;
    }
    // A text loaded through a temporary file has no name of its own.
    const char* shown = o.input_path != nullptr ? o.input_path : "<text>";
    if (Result r = overrides_check_study_range(o, simulation->params, shown, &message);
        r != RES_SUCCESS) {
        context->refused = message.data();
        context->refused_in_file = true;
        return r;
    }
    random_start_at(&simulation->params->random, o.seed);  // 1, the default: the fixed start
    return RES_SUCCESS;
}

RunLoadFailure run_describe_load_failure(const Simulation* simulation, const char* input_path,
                                         const char* input_shown, const char* path_loss_path,
                                         bool file_read, Result code) {
    RunLoadFailure failure;
    const bool unreadable = code == RES_SIMULATION_FILE_OPEN_FAILED;
    const std::string reason = std::string(": ") + result_text(code);
    if (!file_read) {
        failure.file = input_shown;
        failure.line = unreadable ? 0 : simulation_file_line(input_path);
        failure.text = "cannot load the simulation file " + where(failure.file, failure.line) +
                       reason;
    } else if (path_loss_path != nullptr) {
        failure.file = path_loss_path;
        failure.line = unreadable ? 0 : path_loss_file_line(simulation, path_loss_path);
        failure.text = "cannot load the path loss file " + where(failure.file, failure.line) +
                       reason;
    } else {
        failure.file = input_shown;
        failure.text = "cannot prepare the run of '" + failure.file + "'" + reason;
    }
    return failure;
}
