// DeliveryStatus: the outcome of one transmission event, as counted and logged.
#pragma once

#include <cstdint>

enum DeliveryStatus : std::int32_t {
    STATUS_DELIVERED = 0,
    STATUS_COLLISION = 1,
    STATUS_OUT_OF_RANGE = 2,
    STATUS_HOPS_LIMIT_REACHED = 3,
    STATUS_PENDING = 4,
};

inline constexpr std::int32_t DELIVERY_STATUS_COUNT = STATUS_PENDING + 1;

// The text of a status ("Delivered", "Collision", "Out of range", "Hops limit reached",
// "Pending"); "Unknown" for any other value.
const char* delivery_status_text(std::int32_t status);
