#include "app/packet_log.h"

#include "app/cli.h"
#include "stats/statistics.h"

void log_packet_event(const Packet* packet, const Station* /*sender*/, const Station* receiver,
                      std::int32_t status, void* data) {
    const auto* log = static_cast<const PacketLog*>(data);
    if (log == nullptr || log->file == nullptr || status == STATUS_PENDING) return;
    std::int32_t destination = packet->destination;
    if (receiver != nullptr) check_result(station_get_id(receiver, &destination));
    double now = 0.0;
    check_result(timeline_now(log->timeline, &now));
    std::uint32_t size = 0;
    check_result(packet_size_on_air(packet, &size));
    std::fprintf(log->file, "%-12.9lf,%-16s,%-3d,%-3d,%-3d,%-3d,%-5d,%-3d,%-10s\n", now,
                 packet_type_text(packet->type), packet->from, packet->to, packet->source,
                 destination, static_cast<std::int32_t>(size), packet->hops_count,
                 delivery_status_text(status));
}
