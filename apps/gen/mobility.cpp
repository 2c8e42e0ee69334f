/*
 * Turns random models or a setdest trace into station start positions and one time-ordered list of
 * velocity changes. A walker carries one station's position, velocity and clock, and each turn,
 * stop or leg goes through walker_set_velocity, which appends to the plan that the track points
 * at. The walker repeats the simulator's arithmetic from the start cut to whole units, so a start
 * must be settled before its walk begins. Stations are walked one after another, with the track's
 * per-station fields reset between them, and the finished plan is sorted by time before
 * gen_write_plan prints it.
 */
#include "mobility.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sim/param_table.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double NEVER = std::numeric_limits<double>::infinity();

// Text longer than the message buffer is cut, and vsnprintf still ends it with a null character.
[[gnu::format(printf, 2, 3)]] void say(GenMessage* message, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message->data(), message->size(), format, args);
    va_end(args);
}

// The area as the simulator has it (from its centre) and the box inside the margin that the
// models aim at.
struct Area {
    double width = 0.0;   // as loaded
    double height = 0.0;  // as loaded
    // These bounds are symmetric about the centre. A loaded width of 1000 with the margin of 1e-6
    // gives high_x = 500 - 0.001 = 499.999 and low_x = -499.999.
    double low_x = 0.0;
    double high_x = 0.0;
    double low_y = 0.0;
    double high_y = 0.0;
};

Area area_of(const GenOptions& o) {
    Area a;
    a.width = gen_loaded_length(o.header[PARAM_AREA_WIDTH]);
    a.height = gen_loaded_length(o.header[PARAM_AREA_HEIGHT]);
    a.high_x = a.width / 2.0 - a.width * GEN_BORDER_MARGIN;
    a.low_x = -a.high_x;
    a.high_y = a.height / 2.0 - a.height * GEN_BORDER_MARGIN;
    a.low_y = -a.high_y;
    return a;
}

// Where the loader puts a station of whole-unit position (x, y): the same operations.
double loaded_centred(std::int32_t position, double extent) {
    return static_cast<double>(position) - extent / 2.0;
}

// A centred position as the whole unit the simulation file holds, never outside the area.
std::int32_t whole_unit_of(double centred, double extent) {
    // Adding half the extent goes back to corner-based coordinates, and floor then drops the
    // fraction: -489.3 in an extent of 1000 becomes 10.7 and then 10. The clamp catches a sum that
    // rounding has carried just below 0 or past the far side.
    double corner = std::floor(centred + extent / 2.0);
    corner = std::clamp(corner, 0.0, std::floor(extent));
    return static_cast<std::int32_t>(corner);
}

// One station's motion as the simulator will replay it: positions advance by velocity x
// elapsed time, from the start the simulation file gives.
struct Walker {
    std::int32_t station = 0;
    double x = 0.0;
    double y = 0.0;
    // Zero matches a station that starts at rest in the simulation file, so the first non-zero
    // velocity counts as a change and is written.
    double vx = 0.0;
    double vy = 0.0;
    double t = 0.0;
};

// The plan is borrowed and shared by the stations walked in turn. The callers set first and steps
// anew for each station, while overflow ends the whole run.
struct Track {
    std::vector<GenPlanChange>* plan = nullptr;
    std::size_t first = 0;  // the first change of the current station
    double end_time = 0.0;
    std::int64_t steps = 0;  // work done, bounded so that no draw can loop for ever
    bool overflow = false;
};

void walker_advance(Walker* k, double time) {
    // Both coordinates need the old k->t for the elapsed time, so the clock moves last.
    k->x = k->x + k->vx * (time - k->t);
    k->y = k->y + k->vy * (time - k->t);
    k->t = time;
}

// A change at the walker's time; a second change at the same time replaces the first, since
// only the later one would hold after the step there. Nothing from the end time on is
// written: no step of the run follows it.
void walker_set_velocity(Walker* k, Track* track, double vx, double vy) {
    // Counted before the equality test below, so a walk that keeps asking for the same velocity
    // without time passing still runs into the limit and ends.
    if (++track->steps > GEN_MAX_PLAN_CHANGES) track->overflow = true;
    if (vx == k->vx && vy == k->vy) return;
    k->vx = vx;
    k->vy = vy;
    // The walker has already taken the new velocity here, so its own state stays right even when
    // nothing is written.
    if (!(k->t < track->end_time) || track->overflow) return;
    std::vector<GenPlanChange>& plan = *track->plan;
    // Comparing with track->first keeps the merge within the current station; otherwise a change
    // at time 0 could overwrite the last entry of the station before it. With a pause of 0, the
    // stop at the end of one leg and the start of the next share a time and leave one entry.
    if (plan.size() > track->first && plan.back().time == k->t) {
        plan.back().vx = vx;
        plan.back().vy = vy;
        return;
    }
    // This bounds the plan over the stations together, whereas steps bounds the work of a single
    // one.
    if (plan.size() >= static_cast<std::size_t>(GEN_MAX_PLAN_CHANGES)) {
        track->overflow = true;
        return;
    }
    plan.push_back(GenPlanChange{k->t, k->station, vx, vy});
}

// The loops that write to the plan test this, so they end both at the end time and on overflow;
// the callers then turn overflow into an error.
bool walker_running(const Walker& k, const Track& track) {
    return k.t < track.end_time && !track.overflow;
}

// Takes one draw even when min equals max, so a fixed speed or pause uses up as much of the random
// stream as a varying one.
double draw_in(GenRandom* random, GenRange range) {
    return range.min + (range.max - range.min) * gen_random_unit(random);
}

// Straight to (x, y) at the speed, then at rest.
void walker_leg_to(Walker* k, Track* track, double x, double y, double speed) {
    const double dx = x - k->x;
    const double dy = y - k->y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // Nothing is written and no time passes here, which also avoids dividing by zero. A loop over
    // legs then relies on the pause that follows to count a step.
    if (distance == 0.0 || !(speed > 0.0)) return;
    // Scaling by speed / distance gives the components without an angle: from (0, 0) to (3, 4) at
    // speed 10 the factor is 2, the velocity (6, 8) and the travel time 0.5.
    walker_set_velocity(k, track, dx * (speed / distance), dy * (speed / distance));
    walker_advance(k, k->t + distance / speed);
    walker_set_velocity(k, track, 0.0, 0.0);
}

// Setting the velocity to zero before advancing is what keeps the station in place for the pause.
// After a leg it is already zero and no second entry appears.
void walker_pause(Walker* k, Track* track, double pause) {
    walker_set_velocity(k, track, 0.0, 0.0);
    walker_advance(k, k->t + pause);
}

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// The two draws stand in separate statements, x first, so the same seed gives the same points.
Point draw_waypoint(GenRandom* random, const Area& a) {
    Point p;
    p.x = a.low_x + (a.high_x - a.low_x) * gen_random_unit(random);
    p.y = a.low_y + (a.high_y - a.low_y) * gen_random_unit(random);
    return p;
}

// Random waypoint. A warm-up runs the model from -warm_up in plain arithmetic and starts the
// station at time 0 where that left it, cut to whole units, on its way to the same waypoint.
void random_waypoint(GenRandom* random, const GenOptions& o, const Area& a, GenStation* s,
                     Track* track) {
    // What the station is in the middle of at time 0: on its way to target, in a pause until
    // pause_end, or nothing, as without a warm-up.
    enum class Pending { NOTHING, LEG, PAUSE };
    Pending pending = Pending::NOTHING;
    Point target;
    double speed = 0.0;
    double pause_end = 0.0;
    if (o.warm_up > 0.0) {
        double t = -o.warm_up;
        Point at{loaded_centred(s->x, a.width), loaded_centred(s->y, a.height)};
        // The guard ends a warm-up in which time does not get on, for instance with legs and
        // pauses of no length. The station then starts at the last point reached, with nothing
        // pending.
        for (std::int64_t guard = 0; guard < GEN_MAX_PLAN_CHANGES; ++guard) {
            target = draw_waypoint(random, a);
            speed = draw_in(random, o.speed);
            const double dx = target.x - at.x;
            const double dy = target.y - at.y;
            const double arrival = t + std::sqrt(dx * dx + dy * dy) / speed;
            if (arrival > 0.0) {
                // The part of the leg covered by time 0. A leg from t = -4 to arrival = 6 gives 4
                // / 10, so the station starts 0.4 of the way to target.
                const double share = -t / (arrival - t);
                at = Point{at.x + dx * share, at.y + dy * share};
                pending = Pending::LEG;
                break;
            }
            at = target;
            t = arrival;
            const double pause = draw_in(random, o.pause);
            // A pause of 5 that begins at t = -3 ends at 2, which is what remains of it once the
            // walk starts at time 0.
            if (t + pause > 0.0) {
                pause_end = t + pause;
                pending = Pending::PAUSE;
                break;
            }
            t += pause;
        }
        // The start must be cut to whole units before the walker is built from it below, because
        // the simulator will start from the cut position and the plan has to fit that one.
        s->x = whole_unit_of(at.x, a.width);
        s->y = whole_unit_of(at.y, a.height);
    }
    Walker k{s->id, loaded_centred(s->x, a.width), loaded_centred(s->y, a.height)};
    if (pending == Pending::LEG) {
        // The velocity is worked out again from the cut start, so the station still heads for
        // target, at the speed drawn in the warm-up. The pause after it had not been drawn yet and
        // is drawn now.
        walker_leg_to(&k, track, target.x, target.y, speed);
        walker_pause(&k, track, draw_in(random, o.pause));
    } else if (pending == Pending::PAUSE) {
        // The walker's clock stands at 0, so the end time of the pause is also its length.
        walker_pause(&k, track, pause_end);
    }
    while (walker_running(k, *track)) {
        // The waypoint is drawn in its own statement because C++ leaves the order in which
        // arguments are evaluated open, and the order of draws decides the scenario a seed gives.
        const Point next = draw_waypoint(random, a);
        walker_leg_to(&k, track, next.x, next.y, draw_in(random, o.speed));
        walker_pause(&k, track, draw_in(random, o.pause));
    }
}

// Time until a coordinate moving at velocity v reaches the bound ahead of it; 0 when it is
// there or past it already.
double time_to_bound(double position, double velocity, double low, double high) {
    if (velocity > 0.0) return std::max(0.0, (high - position) / velocity);
    if (velocity < 0.0) return std::max(0.0, (low - position) / velocity);
    // With no motion along an axis the time is infinite, so the other axis, or the end of the leg,
    // decides.
    return NEVER;
}

// At a bound the velocity across it turns round as a mirror would turn it (both components
// at a corner).
void reflected_leg(const Area& a, Walker* k, Track* track, double vx, double vy,
                   double leg_end) {
    while (walker_running(*k, *track)) {
        // Turned away from a bound it stands on (or, by rounding, just past).
        if ((vx > 0.0 && k->x >= a.high_x) || (vx < 0.0 && k->x <= a.low_x)) vx = -vx;
        if ((vy > 0.0 && k->y >= a.high_y) || (vy < 0.0 && k->y <= a.low_y)) vy = -vy;
        // Runs again after each turn, so each reflection becomes one plan entry at the time of the
        // hit. The turns just above come first, which keeps a leg that starts on a bound from
        // being written with an outward velocity.
        walker_set_velocity(k, track, vx, vy);
        const double hit_x = k->t + time_to_bound(k->x, vx, a.low_x, a.high_x);
        const double hit_y = k->t + time_to_bound(k->y, vy, a.low_y, a.high_y);
        const double hit = std::min(hit_x, hit_y);
        // A hit exactly at leg_end is left unturned. If motion goes on from there, the checks at
        // the top of the loop turn it on the next call.
        if (!(hit < leg_end)) {
            walker_advance(k, leg_end);
            return;
        }
        walker_advance(k, hit);
        // In a corner both times equal hit and both components turn. Turning by time rather than
        // by position also works when rounding stops the walker just short of the bound.
        if (hit_x <= hit) vx = -vx;
        if (hit_y <= hit) vy = -vy;
    }
}

// Random direction: a heading and speed for one leg, reflected at the borders, then a pause.
void random_direction(GenRandom* random, const GenOptions& o, const Area& a, GenStation* s,
                      Track* track) {
    Walker k{s->id, loaded_centred(s->x, a.width), loaded_centred(s->y, a.height)};
    while (walker_running(k, *track)) {
        // Heading, speed and leg length are drawn in this fixed order, outside the call below, so
        // that a seed repeats the same walk.
        const double theta = 2.0 * PI * gen_random_unit(random);
        const double speed = draw_in(random, o.speed);
        const double leg_end = k.t + draw_in(random, o.leg);
        // The sine is negated, so a heading between 0 and PI moves the station towards smaller y.
        reflected_leg(a, &k, track, speed * std::cos(theta), -speed * std::sin(theta), leg_end);
        walker_pause(&k, track, draw_in(random, o.pause));
    }
}

// Marks a rounded share of the stations, halves going up: 0.25 of 10 is 2.5 and gives 3. It
// shuffles only the front of the index list, one draw for each station chosen, so no station is
// picked twice.
std::vector<bool> pick_static(GenRandom* random, double share, std::size_t count) {
    const auto chosen =
        static_cast<std::size_t>(std::floor(share * static_cast<double>(count) + 0.5));
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::vector<bool> still(count, false);
    for (std::size_t i = 0; i < chosen && i < count; ++i) {
        // The pick comes from position i onwards, the part not yet settled; the swap then moves it
        // out of reach of later picks.
        const std::size_t pick = i + gen_random_below(random, count - i);
        std::swap(order[i], order[pick]);
        still[order[i]] = true;
    }
    return still;
}

// Entries of one station have different times, since walker_set_velocity merges equal ones. With
// distinct station ids no two entries compare equal, so an unstable sort still gives a single
// order.
void sort_plan(std::vector<GenPlanChange>* plan) {
    std::sort(plan->begin(), plan->end(), [](const GenPlanChange& a, const GenPlanChange& b) {
        return a.time < b.time || (a.time == b.time && a.station < b.station);
    });
}

Result plan_too_long(GenMessage* message) {
    say(message, "the velocity plan would hold more than %lld changes; shorten --end-time or "
        "slow the stations down", static_cast<long long>(GEN_MAX_PLAN_CHANGES));
    return RES_INVALID_ARGUMENT;
}

// --- setdest import ---

struct SetdestNode {
    // Kept apart from the values because 0 is a valid coordinate and cannot stand for "not set".
    bool has_x = false;
    bool has_y = false;
    double x = 0.0;
    double y = 0.0;
    // Lines count from 1, so 0 means that no accepted line has named this id.
    std::int64_t first_line = 0;
};

struct SetdestMove {
    std::int32_t node = 0;
    double time = 0.0;
    double x = 0.0;
    double y = 0.0;
    double speed = 0.0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The words are views into line and hold only as long as its text does. Treating '\r' as a
// separator lets files with CRLF line ends read the same.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool number_of(std::string_view word, double* out) {
    // strtod needs a terminated string, which a view does not promise. Fewer than 64 characters
    // leave at least one zero of the array as the terminator.
    if (word.empty() || word.size() >= 64) return false;
    std::array<char, 64> text{};
    word.copy(text.data(), word.size());
    // strtod would skip leading white space that words_of does not split on, such as a vertical
    // tab.
    if (std::isspace(static_cast<unsigned char>(text[0])) != 0) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.data(), &end);
    // Refuses values out of range such as 1e400, trailing characters as in 12x, and the words inf
    // and nan that strtod accepts. Later range checks can therefore rely on ordinary comparisons.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

// "$node_(ID)" with an id below the station limit.
bool node_of(std::string_view word, std::int32_t* out) {
    constexpr std::string_view OPEN = "$node_(";
    if (!word.starts_with(OPEN) || !word.ends_with(")")) return false;
    // The prefix ends in '(' and the word in ')', so the word is longer than the prefix and the
    // length cannot wrap. "$node_(12)" leaves "12".
    const std::string_view digits = word.substr(OPEN.size(), word.size() - OPEN.size() - 1);
    if (digits.empty() || digits.size() > 7) return false;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value >= GEN_MAX_STATIONS) return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}

// Path and message are borrowed from the caller. Nodes are indexed by id; moves stay in file order
// until gen_import_setdest sorts them, and their coordinates count from the area's corner.
struct SetdestReader {
    const char* path = nullptr;
    double width = 0.0;   // as loaded
    double height = 0.0;  // as loaded
    std::vector<SetdestNode> nodes;
    std::vector<SetdestMove> moves;
    GenMessage* message = nullptr;
};

[[gnu::format(printf, 3, 4)]] Result line_error(SetdestReader* r, std::int64_t line,
                                                const char* format, ...) {
    // The detail is formatted on its own first, so that say can put the path and line number in
    // front of it.
    std::array<char, GEN_MESSAGE_SIZE> text{};
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    say(r->message, "%s:%lld: %s", r->path, static_cast<long long>(line), text.data());
    return RES_INVALID_ARGUMENT;
}

// Ids may come in any order, so the table grows to the highest one seen and gaps keep first_line
// at 0 for read_setdest to find. The pointer holds until the next call that grows the table.
SetdestNode* node_entry(SetdestReader* r, std::int32_t id, std::int64_t line) {
    if (r->nodes.size() <= static_cast<std::size_t>(id)) {
        r->nodes.resize(static_cast<std::size_t>(id) + 1);
    }
    SetdestNode* node = &r->nodes[static_cast<std::size_t>(id)];
    if (node->first_line == 0) node->first_line = line;
    return node;
}

Result check_inside(SetdestReader* r, std::int64_t line, const char* what, double x, double y) {
    if (x < 0.0 || x > r->width || y < 0.0 || y > r->height) {
        return line_error(r, line, "%s (%g, %g) lies outside the %g x %g area; give --width "
                          "and --height", what, x, y, r->width, r->height);
    }
    return RES_SUCCESS;
}

Result read_setdest_line(SetdestReader* r, std::string_view text, std::int64_t line) {
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    const std::vector<std::string_view> w = words_of(text);
    if (w.empty()) return RES_SUCCESS;
    // The oracle lines of ns-2's setdest carry no motion.
    if (w[0] == "$god_" || (w.size() >= 4 && w[0] == "$ns_" && w[3].starts_with("\"$god_"))) {
        return RES_SUCCESS;
    }
    std::int32_t id = 0;
    if (w[0].starts_with("$node_(")) {
        if (w.size() != 4 || !node_of(w[0], &id) || w[1] != "set" ||
            (w[2] != "X_" && w[2] != "Y_" && w[2] != "Z_")) {
            return line_error(r, line, "expected '$node_(ID) set X_|Y_|Z_ VALUE' with an id "
                              "from 0 to %d", GEN_MAX_STATIONS - 1);
        }
        double value = 0.0;
        if (!number_of(w[3], &value)) {
            return line_error(r, line, "'%.*s' is not a number", static_cast<int>(w[3].size()),
                              w[3].data());
        }
        // The height must be a valid number but is then dropped. A Z_ line does not register its
        // node, so it cannot stand in for X_ or Y_.
        if (w[2] == "Z_") return RES_SUCCESS;
        SetdestNode* node = node_entry(r, id, line);
        const bool is_x = w[2] == "X_";
        bool* has = is_x ? &node->has_x : &node->has_y;
        if (*has) return line_error(r, line, "node %d has its %s set a second time", id,
                                    is_x ? "X_" : "Y_");
        *has = true;
        (is_x ? node->x : node->y) = value;
        const double extent = is_x ? r->width : r->height;
        if (value < 0.0 || value > extent) {
            return line_error(r, line, "%s %g lies outside the area's 0 to %g; give --%s",
                              is_x ? "X_" : "Y_", value, extent, is_x ? "width" : "height");
        }
        return RES_SUCCESS;
    }
    if (w[0] == "$ns_") {
        // Splitting at blanks leaves the quotes on the outer words of the command: '$ns_ at 2.0
        // "$node_(3) setdest 10 20 5"' gives eight words, w[3] opening with a quote and w[7] being
        // '5"'.
        if (w.size() != 8 || w[1] != "at" || !w[3].starts_with("\"") ||
            !node_of(w[3].substr(1), &id) || w[4] != "setdest" || !w[7].ends_with("\"")) {
            return line_error(r, line, "expected '$ns_ at TIME \"$node_(ID) setdest X Y "
                              "SPEED\"' with an id from 0 to %d", GEN_MAX_STATIONS - 1);
        }
        SetdestMove move;
        move.node = id;
        // The closing quote is cut from the speed. If a quote is all there was, the empty rest
        // fails in number_of.
        const std::string_view numbers[] = {w[2], w[5], w[6], w[7].substr(0, w[7].size() - 1)};
        double* fields[] = {&move.time, &move.x, &move.y, &move.speed};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!number_of(numbers[i], fields[i])) {
                return line_error(r, line, "'%.*s' is not a number",
                                  static_cast<int>(numbers[i].size()), numbers[i].data());
            }
        }
        if (move.time < 0.0) return line_error(r, line, "the time %g is negative", move.time);
        // A speed of 0 passes, because replay_setdest takes it as an order to stop.
        if (move.speed < 0.0) return line_error(r, line, "the speed %g is negative", move.speed);
        if (Result res = check_inside(r, line, "the destination", move.x, move.y);
            res != RES_SUCCESS) {
            return res;
        }
        (void)node_entry(r, id, line);
        r->moves.push_back(move);
        return RES_SUCCESS;
    }
    return line_error(r, line, "not a line of a setdest trace: '%.40s'",
                      std::string(w[0]).c_str());
}

Result read_setdest(SetdestReader* r) {
    std::unique_ptr<std::FILE, FileCloser> file{std::fopen(r->path, "r")};
    if (file == nullptr) {
        say(r->message, "%s: cannot read it: %s", r->path, std::strerror(errno));
        return RES_SIMULATION_FILE_OPEN_FAILED;
    }
    std::string text;
    std::int64_t line = 0;
    for (;;) {
        text.clear();
        int c = 0;
        while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
            // The rest of an overlong line is read but not stored, so memory stays bounded and the
            // line numbers stay right.
            if (text.size() < 4096) text.push_back(static_cast<char>(c));
        }
        // A file that ends in a newline gives no extra empty line, while a last line without one
        // is still read and ends the loop below.
        if (c == EOF && text.empty()) break;
        ++line;
        if (Result res = read_setdest_line(r, text, line); res != RES_SUCCESS) return res;
        if (c == EOF) break;
    }
    // fgetc returns EOF for a read error as well as for the end of the file, so the two are told
    // apart here before the nodes are judged.
    if (std::ferror(file.get()) != 0) {
        say(r->message, "%s: cannot read it: %s", r->path, std::strerror(errno));
        return RES_SIMULATION_FILE_OPEN_FAILED;
    }
    if (r->nodes.empty()) {
        say(r->message, "%s: the trace names no node", r->path);
        return RES_INVALID_ARGUMENT;
    }
    // These checks wait for the whole file because a trace may name a node in a move before it
    // sets its position.
    for (std::size_t id = 0; id < r->nodes.size(); ++id) {
        const SetdestNode& node = r->nodes[id];
        if (node.first_line == 0) {
            say(r->message, "%s: node %zu is missing (the nodes run from 0 to %zu)", r->path, id,
                r->nodes.size() - 1);
            return RES_INVALID_ARGUMENT;
        }
        if (!node.has_x || !node.has_y) {
            say(r->message, "%s:%lld: node %zu has no 'set %s'", r->path,
                static_cast<long long>(node.first_line), id, node.has_x ? "Y_" : "X_");
            return RES_INVALID_ARGUMENT;
        }
    }
    return RES_SUCCESS;
}

// The moves of one node, by time (file order among equal times, the later one winning), from
// its start.
void replay_setdest(const Area& a, const SetdestMove* moves, std::size_t count, Walker* k,
                    Track* track) {
    bool moving = false;
    double arrival = 0.0;
    for (std::size_t i = 0; i < count && walker_running(*k, *track); ++i) {
        const SetdestMove& move = moves[i];
        // The earlier leg ended before this move, so the station rests from arrival on. When
        // arrival equals move.time, a new velocity replaces that rest entry. A later arrival means
        // the move breaks off the leg where the station then is.
        if (moving && arrival <= move.time) {
            walker_advance(k, arrival);
            walker_set_velocity(k, track, 0.0, 0.0);
            moving = false;
        }
        walker_advance(k, move.time);
        // A destination on the border is valid in a trace but is pulled inside the margin: x =
        // 1000 in a width of 1000 becomes 500 and then 499.999.
        const double x = std::clamp(move.x - a.width / 2.0, a.low_x, a.high_x);
        const double y = std::clamp(move.y - a.height / 2.0, a.low_y, a.high_y);
        const double dx = x - k->x;
        const double dy = y - k->y;
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance == 0.0 || move.speed == 0.0) {
            walker_set_velocity(k, track, 0.0, 0.0);
            moving = false;
            continue;
        }
        walker_set_velocity(k, track, dx * (move.speed / distance),
                            dy * (move.speed / distance));
        arrival = k->t + distance / move.speed;
        moving = true;
    }
    // No further move will end the last leg, so its stop is written here, provided the end time
    // has not been reached.
    if (moving && walker_running(*k, *track)) {
        walker_advance(k, arrival);
        walker_set_velocity(k, track, 0.0, 0.0);
    }
}

}  // namespace

Result gen_reflected_leg(const GenOptions* options, GenLeg* leg, double end,
                         std::vector<GenPlanChange>* plan) {
    // Written as a negated comparison so that a time that is not a number is refused too.
    if (options == nullptr || leg == nullptr || plan == nullptr || !(end >= leg->t)) {
        return RES_INVALID_ARGUMENT;
    }
    const Area a = area_of(*options);
    // The walker starts at rest and the leg's velocity is passed separately, so a moving leg
    // writes its first change at leg->t.
    Walker k{leg->station, leg->x, leg->y, 0.0, 0.0, leg->t};
    // Taking the present size as first leaves the entries already in the caller's plan untouched.
    Track track{plan, plan->size(), options->header[PARAM_END_TIME]};
    try {
        reflected_leg(a, &k, &track, leg->vx, leg->vy, end);
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    if (track.overflow) return RES_INVALID_ARGUMENT;
    *leg = GenLeg{k.station, k.x, k.y, k.vx, k.vy, k.t};
    return RES_SUCCESS;
}

double gen_loaded_length(double value) {
    // The largest double printed this way has 309 digits before the point, so 512 characters hold
    // any finite value. A value of 1000.1234567 comes back as 1000.123457.
    std::array<char, 512> text{};
    std::snprintf(text.data(), text.size(), "%lf", value);
    return std::strtod(text.data(), nullptr);
}

Result gen_add_bounded_motion(const GenOptions* options, GenScenario* scenario,
                              GenMessage* message) {
    if (options == nullptr || scenario == nullptr || message == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    const GenOptions& o = *options;
    if (o.mobility != MOBILITY_RANDOM_WAYPOINT && o.mobility != MOBILITY_RANDOM_DIRECTION) {
        return RES_SUCCESS;
    }
    const Area a = area_of(o);
    try {
        GenRandom random;
        // One stream serves the static picks first and then each moving station in turn, so a
        // change in how many draws one station takes alters the motion of those after it.
        gen_random_seed(&random, o.seed, STREAM_MOTION);
        const std::vector<bool> still =
            pick_static(&random, o.static_share, scenario->stations.size());
        Track track{&scenario->plan, 0, o.header[PARAM_END_TIME]};
        for (std::size_t i = 0; i < scenario->stations.size(); ++i) {
            GenStation& s = scenario->stations[i];
            // Done before the static test, so that stations that stay still also lose their
            // heading and speed.
            s.heading = 0.0;
            s.speed = 0.0;
            if (still[i]) continue;
            track.first = scenario->plan.size();
            track.steps = 0;
            if (o.mobility == MOBILITY_RANDOM_WAYPOINT) {
                random_waypoint(&random, o, a, &s, &track);
            } else {
                random_direction(&random, o, a, &s, &track);
            }
            if (track.overflow) return plan_too_long(message);
        }
        sort_plan(&scenario->plan);
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    return RES_SUCCESS;
}

Result gen_import_setdest(const GenOptions* options, GenScenario* scenario, GenMessage* message) {
    if (options == nullptr || scenario == nullptr || message == nullptr ||
        options->mobility_in_path == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    const GenOptions& o = *options;
    const Area a = area_of(o);
    try {
        SetdestReader reader;
        reader.path = o.mobility_in_path;
        reader.width = a.width;
        reader.height = a.height;
        reader.message = message;
        if (Result r = read_setdest(&reader); r != RES_SUCCESS) return r;
        // Groups the moves by node so that each node's form one run. Stability keeps file order
        // among equal times, on which the rule that the later move wins depends.
        std::stable_sort(reader.moves.begin(), reader.moves.end(),
                         [](const SetdestMove& x, const SetdestMove& y) {
                             return x.node < y.node || (x.node == y.node && x.time < y.time);
                         });
        scenario->stations.assign(reader.nodes.size(), GenStation{});
        scenario->plan.clear();
        Track track{&scenario->plan, 0, o.header[PARAM_END_TIME]};
        std::size_t next = 0;
        for (std::size_t id = 0; id < reader.nodes.size(); ++id) {
            GenStation& s = scenario->stations[id];
            s.id = static_cast<std::int32_t>(id);
            s.x = whole_unit_of(reader.nodes[id].x - a.width / 2.0, a.width);
            s.y = whole_unit_of(reader.nodes[id].y - a.height / 2.0, a.height);
            // The moves of this id are the range from next up to last. It is empty for a node that
            // is never told to move, which then gets no plan entries.
            std::size_t last = next;
            while (last < reader.moves.size() &&
                   reader.moves[last].node == static_cast<std::int32_t>(id)) {
                ++last;
            }
            // Starts from the whole-unit position, not from the trace's own coordinates, so the
            // velocities lead from where the loader will put the station.
            Walker k{s.id, loaded_centred(s.x, a.width), loaded_centred(s.y, a.height)};
            track.first = scenario->plan.size();
            track.steps = 0;
            replay_setdest(a, reader.moves.data() + next, last - next, &k, &track);
            if (track.overflow) return plan_too_long(message);
            next = last;
        }
        sort_plan(&scenario->plan);
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    return RES_SUCCESS;
}

Result gen_write_plan(const GenOptions* options, const GenScenario* scenario, std::FILE* out,
                      const volatile std::sig_atomic_t* stop, int* error_number) {
    if (options == nullptr || scenario == nullptr || out == nullptr || error_number == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    // Some write failures leave errno at 0; EIO then gives the caller a cause to report.
    auto failed = [error_number] {
        *error_number = errno != 0 ? errno : EIO;
        return RES_SIMULATION_FILE_OPEN_FAILED;
    };
    // Cleared so that an error left by earlier work is not reported as the cause of a failed write
    // here.
    errno = 0;
    if (std::fprintf(out, "# velocity plan: time station vx vy; from the step at time on, "
                          "the station moves at (vx, vy)\n") < 0) {
        return failed();
    }
    std::size_t written = 0;
    for (const GenPlanChange& change : scenario->plan) {
        // The flag is looked at once in 4096 entries, which bounds how much is still written after
        // a stop is asked for.
        if (++written % 4096 == 0 && stopped()) return RES_LIST_ENUMERATION_STOPPED;
        // + 0.0 writes a negative zero as 0.
        if (std::fprintf(out, "%.17g %d %.17g %.17g\n", change.time, change.station,
                         change.vx + 0.0, change.vy + 0.0) < 0) {
            // A signal can itself make the write fail, so the flag is asked first and such a
            // failure counts as a stop, with error_number left as it was.
            return stopped() ? RES_LIST_ENUMERATION_STOPPED : failed();
        }
    }
    if (stopped()) return RES_LIST_ENUMERATION_STOPPED;
    // Nothing is flushed here, so the last entries may still be in the stream's buffer; an error
    // in writing those shows when the caller flushes or closes it.
    if (std::ferror(out) != 0) return failed();
    return RES_SUCCESS;
}
