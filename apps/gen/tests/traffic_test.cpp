// Traffic models: Poisson and on/off counts against their means over many seeds, the pairs of
// every pattern, and per-flow start offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "generator.h"
#include "options.h"

namespace {

// Sets the fields directly, without the parser. One flow from 0 to 100 s makes the expected count
// simply 100 times the mean number of packets a second.
GenOptions traffic_options(GenTrafficModel model) {
    GenOptions o;
    o.output_path = "unused";
    o.traffic_model = model;
    o.flow_count = 1;
    o.start_time = 0.0;
    o.header[PARAM_END_TIME] = 100.0;
    return o;
}

// Sample mean and sample variance of the number of items in a run.
struct Counts {
    double mean = 0.0;
    double variance = 0.0;
};

// Items of one flow over the seeds 1 to runs.
Counts count_over_seeds(GenOptions o, int runs) {
    std::vector<double> counts;
    for (int seed = 1; seed <= runs; ++seed) {
        // Fixed seeds make the statistics repeat from run to run, so the tolerances do not cause
        // random failures. The options are a copy, and the caller's seed is not touched.
        o.seed = static_cast<std::uint64_t>(seed);
        GenScenario scenario;
        GenMessage message{};
        EXPECT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message))
            << message.data();
        // Below any valid time, so the first item passes the order check.
        double last = -1.0;
        for (const GenTraffic& item : scenario.traffic) {
            EXPECT_LE(last, item.time) << "a flow's items are in time order";
            EXPECT_GE(item.time, o.start_time);
            // The end time itself is excluded, unlike the frame count, which includes it.
            EXPECT_LT(item.time, o.header[PARAM_END_TIME]);
            last = item.time;
        }
        counts.push_back(static_cast<double>(scenario.traffic.size()));
    }
    Counts c;
    for (const double n : counts) c.mean += n / runs;
    // Needs the finished mean, hence a second pass. Dividing by runs - 1 gives the unbiased
    // estimate and requires at least two runs.
    for (const double n : counts) c.variance += (n - c.mean) * (n - c.mean) / (runs - 1);
    return c;
}

}  // namespace

// 5 arrivals a second over 100 s: Poisson counts of mean and variance 500. Over 300 seeds the
// mean is 500 +- 1.3 (one standard deviation) and the variance-to-mean ratio 1 +- 0.08.
TEST(GenTraffic, PoissonCountsMatchTheirMeanAndVariance) {
    GenOptions o = traffic_options(TRAFFIC_POISSON);
    o.rate = 5.0;
    const Counts c = count_over_seeds(o, 300);
    // 6.5 is five standard deviations of 1.3, and the 0.4 below is five of 0.08. The ratio tells
    // the models apart: evenly spaced packets could match the mean, but their count would hardly
    // vary and the ratio would be near 0.
    EXPECT_NEAR(500.0, c.mean, 6.5);
    EXPECT_NEAR(1.0, c.variance / c.mean, 0.4);
}

// On periods send at the rate from their start: ceil(rate x period) packets. With exponential
// periods of mean m that is 1 / (1 - exp(-1 / (rate m))) packets a cycle of mean 2 m; Pareto
// periods of the same mean give close to rate m + 1/2.
TEST(GenTraffic, OnOffCountsMatchTheirMeans) {
    struct Case {
        const char* name;
        GenPeriods periods;
        double expected_per_second;
        double tolerance;  // relative
    };
    const double rate = 10.0;
    // Both periods have mean 1 s, so a cycle takes 2 s. The exponential formula gives 10.51
    // packets a cycle, or 5.25 a second and about 525 in 100 s. The Pareto row gives 10.5 / 2,
    // also 525, with a wider tolerance because its formula is an approximation.
    const Case cases[] = {
        {"exponential", PERIODS_EXPONENTIAL, 1.0 / (1.0 - std::exp(-1.0 / (rate * 1.0))) / 2.0, 0.05},
        {"pareto", PERIODS_PARETO, (rate * 1.0 + 0.5) / 2.0, 0.07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenOptions o = traffic_options(TRAFFIC_ON_OFF);
        o.rate = rate;
        o.periods = c.periods;
        o.on_time = 1.0;
        o.off_time = 1.0;
        // Above 2 the Pareto distribution has a finite variance, so the mean over 300 runs
        // settles.
        o.pareto_shape = 2.5;
        const Counts counts = count_over_seeds(o, 300);
        const double expected = c.expected_per_second * 100.0;
        EXPECT_NEAR(expected, counts.mean, expected * c.tolerance);
    }
}

TEST(GenTraffic, OnOffSendsAtTheRateWithinAnOnPeriod) {
    GenOptions o = traffic_options(TRAFFIC_ON_OFF);
    o.rate = 4.0;
    o.on_time = 5.0;
    o.off_time = 5.0;
    o.periods = PERIODS_PARETO;
    GenScenario scenario;
    GenMessage message{};
    ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message));
    // Stops the test here if there is too little traffic, because the next lines index the first
    // item and compare neighbours.
    ASSERT_GT(scenario.traffic.size(), 20u);
    EXPECT_EQ(0.0, scenario.traffic[0].time) << "a flow starts with an on period";
    std::size_t at_rate = 0;
    for (std::size_t i = 1; i < scenario.traffic.size(); ++i) {
        const double gap = scenario.traffic[i].time - scenario.traffic[i - 1].time;
        // Four packets a second are 0.25 s apart. The small tolerance absorbs rounding in sums of
        // times.
        if (std::fabs(gap - 0.25) < 1e-6) ++at_rate;
    }
    // Pareto on periods of mean 5 last at least 5/3 s: 7 packets or more, 6 gaps at the rate.
    EXPECT_GT(at_rate, scenario.traffic.size() * 6 / 8);
}

// A model changes the times, never who talks to whom.
TEST(GenTraffic, ModelsKeepTheFlowsOfEveryPattern) {
    struct Case {
        const char* name;
        GenPattern pattern;
        const char* pairs;
        std::vector<std::pair<std::int32_t, std::int32_t>> expected;  // empty: any
    };
    // With 5 stations and sink 2, all-to-one gives a flow from each other station in order of id.
    // The fixed list repeats 0-4 to show that order and duplicates are kept.
    const Case cases[] = {
        {"random", PATTERN_RANDOM, nullptr, {}},
        {"sink", PATTERN_SINK, nullptr, {}},
        {"all-to-one", PATTERN_ALL_TO_ONE, nullptr, {{0, 2}, {1, 2}, {3, 2}, {4, 2}}},
        {"fixed", PATTERN_FIXED, "0-4,3-1,0-4", {{0, 4}, {3, 1}, {0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> flows_by_model;
        for (const GenTrafficModel model : {TRAFFIC_CBR, TRAFFIC_POISSON, TRAFFIC_ON_OFF}) {
            GenOptions o = traffic_options(model);
            o.station_count = 5;
            o.flow_count = 4;
            o.pattern = c.pattern;
            o.sink_id = 2;
            o.pairs = c.pairs;
            // Long enough that a flow without any packet, which would be missing from the list
            // below, is very unlikely.
            o.header[PARAM_END_TIME] = 1000.0;
            GenScenario scenario;
            GenMessage message{};
            ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message))
                << message.data();
            std::vector<std::pair<std::int32_t, std::int32_t>> flows;
            std::set<std::int32_t> ids;
            for (const GenTraffic& item : scenario.traffic) {
                EXPECT_TRUE(ids.insert(item.message_id).second) << "message ids are unique";
                // Rebuilds the flows by adding a pair whenever it differs from the previous
                // item's. This relies on the items being stored flow by flow, not sorted by time
                // across flows.
                if (flows.empty() || flows.back() != std::pair{item.from, item.to}) {
                    flows.emplace_back(item.from, item.to);
                }
                EXPECT_NE(item.from, item.to);
                if (c.pattern == PATTERN_SINK) {
                    EXPECT_EQ(2, item.to);
                }
            }
            if (!c.expected.empty()) {
                // The pattern decides the count here: the fixed case has 3 flows although
                // flow_count is 4.
                EXPECT_EQ(static_cast<std::int32_t>(c.expected.size()), gen_flow_count(&o));
            }
            flows_by_model.push_back(flows);
        }
        // Holds only if the random choice of pairs does not depend on the draws made for the
        // times.
        EXPECT_EQ(flows_by_model[0], flows_by_model[1]);
        EXPECT_EQ(flows_by_model[0], flows_by_model[2]);
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, flows_by_model[0]);
        }
    }
}

TEST(GenTraffic, EachFlowStartsItsStepLater) {
    // Poisson is left out because its first packet comes at a random time, while these two models
    // send at the start of the flow.
    for (const GenTrafficModel model : {TRAFFIC_CBR, TRAFFIC_ON_OFF}) {
        SCOPED_TRACE(model);
        GenOptions o = traffic_options(model);
        o.station_count = 4;
        o.pattern = PATTERN_FIXED;
        o.pairs = "0-1,1-2,2-3";
        o.start_time = 2.0;
        o.start_step = 1.5;
        GenScenario scenario;
        GenMessage message{};
        ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message));
        std::map<std::int32_t, double> first_by_sender;
        for (const GenTraffic& item : scenario.traffic) {
            // try_emplace keeps the value already present, so the first item of each sender stays.
            // The three flows have different senders, which makes the sender a key for the flow.
            first_by_sender.try_emplace(item.from, item.time);
        }
        // Flow k starts at 2 + 1.5 k. These values are exact in binary, so comparing for equality
        // works.
        const std::map<std::int32_t, double> expected{{0, 2.0}, {1, 3.5}, {2, 5.0}};
        EXPECT_EQ(expected, first_by_sender);
    }
}

TEST(GenTraffic, RefusesTrafficTooLargeOrMalformedPairs) {
    struct Case {
        GenTrafficModel model;
        double rate;
        const char* pairs;
        const char* message;
    };
    // The Poisson case asks for 1e6 packets a second over 100 s, which is 1e8 on average. A
    // trailing comma leaves an empty last pair, quoted as ''.
    const Case cases[] = {
        {TRAFFIC_POISSON, 1e6, nullptr, "make 1e+08 traffic items on average, more than 5000000"},
        {TRAFFIC_CBR, 1, "0-1,1-x", "--pairs expects FROM-TO,... of station ids, not '1-x'"},
        {TRAFFIC_CBR, 1, "0-1,", "--pairs expects FROM-TO,... of station ids, not ''"},
        {TRAFFIC_CBR, 1, "3-3", "--pairs pairs station 3 with itself"},
        {TRAFFIC_CBR, 1, "0-20", "--pairs 0-20 names no station (the ids run from 0 to 19)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        GenOptions o = traffic_options(c.model);
        o.rate = c.rate;
        if (c.pairs != nullptr) {
            o.pattern = PATTERN_FIXED;
            o.pairs = c.pairs;
        }
        GenMessage message{};
        // Only the check runs, so the oversized traffic is refused from its average without
        // generating an item.
        EXPECT_EQ(RES_INVALID_ARGUMENT, gen_options_check(&o, &message));
        EXPECT_NE(nullptr, std::strstr(message.data(), c.message)) << message.data();
    }
}
