// Replaces the global operator new and delete and wraps the C allocation functions (the
// program is linked with -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc), so that every
// allocation made by the program's own code and by the C++ runtime on its behalf passes one
// counter. Allocations that the C library makes internally (a FILE and its buffer in fopen,
// printf) are not seen: they come from the shared C library, which the wrapping does not reach.
// The sanitizer runtimes' own allocations are not seen either.
//
// The hook's state is process-wide by nature: it stands in for the allocator itself.
#include "fault/fault_alloc.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/result.h"

struct Network;
struct Engine;

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __wrap_malloc(std::size_t size);
void* __wrap_calloc(std::size_t count, std::size_t size);
void* __wrap_realloc(void* block, std::size_t size);
}

// Three calls of the program mark its phases: giving the network the path loss file name (the
// end of reading the input files), preparing the network and its first step. They are wrapped
// as well (-Wl,--wrap=<mangled name>), so that the count before each is known.
Result real_set_path_loss_file(Network* network, const char* name) asm(
    "__real__Z26network_set_path_loss_fileP7NetworkPKc");
Result wrapped_set_path_loss_file(Network* network, const char* name) asm(
    "__wrap__Z26network_set_path_loss_fileP7NetworkPKc");
Result real_network_prepare(Network* network) asm("__real__Z15network_prepareP7Network");
Result wrapped_network_prepare(Network* network) asm("__wrap__Z15network_prepareP7Network");
Result real_engine_step(Engine* engine) asm("__real__Z11engine_stepP6Engine");
Result wrapped_engine_step(Engine* engine) asm("__wrap__Z11engine_stepP6Engine");

namespace {

struct FaultState {
    bool configured = false;  // the environment has been read
    FaultMode mode = FAULT_OFF;
    std::int64_t fail_at = 0;
    FaultCounts counts;
    const char* report_path = nullptr;
};

FaultState state;

FaultMode parse_mode(const char* text) {
    if (text != nullptr && std::strcmp(text, "from") == 0) return FAULT_FROM;
    return FAULT_ONCE;
}

void configure_from_environment() {
    state.configured = true;
    state.report_path = std::getenv("QUILLMARSH_FAULT_REPORT");
    const char* at = std::getenv("QUILLMARSH_FAIL_AT");
    if (at == nullptr || *at == '\0') return;
    char* end = nullptr;
    const long long k = std::strtoll(at, &end, 10);
    if (*end != '\0' || k < 1) return;
    state.fail_at = k;
    state.mode = parse_mode(std::getenv("QUILLMARSH_FAIL_MODE"));
}

}  // namespace

// Called for every allocation made to fail: a place for a debugger's breakpoint
// (gdb -ex 'break fault_alloc_injected'), to see which allocation it was.
extern "C" [[gnu::noinline]] void fault_alloc_injected(std::int64_t number) {
    asm volatile("" : : "r"(number) : "memory");
}

namespace {

// Counts one allocation; true when it must fail.
bool next_fails() {
    if (!state.configured) configure_from_environment();
    const std::int64_t number = ++state.counts.allocations;
    bool fails = false;
    switch (state.mode) {
        case FAULT_OFF:
            break;
        case FAULT_ONCE:
            fails = number == state.fail_at;
            break;
        case FAULT_FROM:
            fails = number >= state.fail_at;
            break;
    }
    if (fails) {
        ++state.counts.failures;
        fault_alloc_injected(number);
    }
    return fails;
}

void* allocate(std::size_t size) {
    if (next_fails()) return nullptr;
    return __real_malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    if (next_fails()) return nullptr;
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

// Written at exit, also after an error exit through std::exit.
struct ReportAtExit {
    ~ReportAtExit() {
        if (!state.configured) configure_from_environment();
        if (state.report_path == nullptr) return;
        std::FILE* file = std::fopen(state.report_path, "w");
        if (file == nullptr) return;
        const FaultCounts& c = state.counts;
        std::fprintf(file, "allocations %lld\nfailures %lld\n",
                     static_cast<long long>(c.allocations), static_cast<long long>(c.failures));
        std::fprintf(file, "before_path_loss_name %lld\nbefore_prepare %lld\n",
                     static_cast<long long>(c.before_path_loss_name),
                     static_cast<long long>(c.before_prepare));
        std::fprintf(file, "before_first_step %lld\n",
                     static_cast<long long>(c.before_first_step));
        std::fclose(file);
    }
};

ReportAtExit report_at_exit;

}  // namespace

void fault_alloc_arm(FaultMode mode, std::int64_t fail_at) {
    state.configured = true;
    state.mode = mode;
    state.fail_at = fail_at;
    state.counts = FaultCounts{};
}

void fault_alloc_disarm() {
    state.configured = true;
    state.mode = FAULT_OFF;
}

FaultCounts fault_alloc_counts() { return state.counts; }

namespace {

// Keeps the count before the first call of a marked function.
void mark(std::int64_t* before) {
    if (*before < 0) *before = state.counts.allocations;
}

}  // namespace

Result wrapped_set_path_loss_file(Network* network, const char* name) {
    mark(&state.counts.before_path_loss_name);
    return real_set_path_loss_file(network, name);
}

Result wrapped_network_prepare(Network* network) {
    mark(&state.counts.before_prepare);
    return real_network_prepare(network);
}

Result wrapped_engine_step(Engine* engine) {
    mark(&state.counts.before_first_step);
    return real_engine_step(engine);
}

extern "C" void* __wrap_malloc(std::size_t size) {
    if (next_fails()) return nullptr;
    return __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (next_fails()) return nullptr;
    return __real_calloc(count, size);
}

extern "C" void* __wrap_realloc(void* block, std::size_t size) {
    if (next_fails()) return nullptr;
    return __real_realloc(block, size);
}

void* operator new(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc{};
    return block;
}

void* operator new[](std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc{};
    return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    void* block = allocate_aligned(size, alignment);
    if (block == nullptr) throw std::bad_alloc{};
    return block;
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    void* block = allocate_aligned(size, alignment);
    if (block == nullptr) throw std::bad_alloc{};
    return block;
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
