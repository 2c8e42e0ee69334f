/*
 * Turns a delivery status number into fixed text; a value outside 0 to 4 is caught before the
 * cast, which would make negatives huge indexes.
 */
#include "stats/delivery_status.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<const char*, 5> DELIVERY_STATUS_TEXTS = {
    "Delivered", "Collision", "Out of range", "Hops limit reached", "Pending"};
static_assert(DELIVERY_STATUS_TEXTS.size() == DELIVERY_STATUS_COUNT);

}  // namespace

const char* delivery_status_text(std::int32_t status) {
    if (status < 0 || status >= DELIVERY_STATUS_COUNT) return "Unknown";
    return DELIVERY_STATUS_TEXTS[static_cast<std::size_t>(status)];
}
