/*
 * Feeds command lines to gen_parse_options and checks the outcome, the filled GenOptions and the
 * text left in GenMessage. The helper parse() turns a list of words into an argc/argv pair and
 * keeps that pair alive, because the path fields are bare pointers into it. printed() captures
 * what the help and listing functions write to a stream, so that the tests can search the text.
 * EVERY_OPTION is a shared list of alternating names and values that drives the parse, help and
 * listing tests. The refusal tests are tables of words with an expected part of the message. A few
 * tests skip the parser and set GenOptions fields directly or call gen_options_check.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_params.h"

namespace {

// getopt_long may permute argv, so each parse gets fresh copies of the words.
struct Argv {
    // Owns the characters that pointers refers to. Changing words once the constructor has
    // finished could move the strings and leave pointers dangling, and a copy of an Argv would
    // still point into the original's strings.
    std::vector<std::string> words;
    std::vector<char*> pointers;

    // The program name goes in front first, since getopt_long starts reading at argv[1]. Inserting
    // shifts the strings, so the pointers are taken only afterwards.
    explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "quillmarsh-gen");
        for (std::string& word : words) pointers.push_back(word.data());
        // Keeps the C rule that argv[argc] is null. The terminator is not counted, which is why
        // argc() takes the size of words and not that of pointers.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return pointers.data(); }
};

// The parsed options point into the words (the paths), so the words of the latest parse are
// kept until the next one.
GenParseOutcome parse(std::vector<std::string> args, GenOptions* options, GenMessage* message) {
    static std::unique_ptr<Argv> latest;
    // Replacing the pair frees the words of the previous parse. A test that reuses one GenOptions
    // must therefore compare its path fields before it calls parse() again.
    latest = std::make_unique<Argv>(std::move(args));
    return gen_parse_options(latest->argc(), latest->argv(), options, message);
}

// Runs a callable that writes to a FILE* and returns what it wrote, by way of a temporary file. It
// takes a lambda as well as a plain function such as gen_print_option_list.
template <class Print>
std::string printed(Print print) {
    std::FILE* file = std::tmpfile();
    // Without a temporary file the result is empty, so the tests that search it fail on their
    // expectations instead of using a null stream.
    if (file == nullptr) return {};
    print(file);
    // A stream that was just written must be repositioned before it is read. The call also moves
    // back to the first byte, without which the loop would meet the end of the file at once.
    std::rewind(file);
    std::string text;
    // The variable is an int so that EOF stays distinct from a byte of value 255.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
}

std::string help_text() {
    return printed([](std::FILE* file) { gen_print_help(file, "quillmarsh-gen"); });
}

// Every option with a value different from its default.
const std::vector<std::string> EVERY_OPTION = {
    "--output", "sim.txt", "--path-loss", "loss.txt", "--seed", "18446744073709551615",
    "--stations", "7", "--width", "1000.5", "--height", "250", "--placement", "chain",
    "--motion", "moving", "--min-speed", "1.5", "--max-speed", "3", "--leave-share", "0.5",
    "--flows", "3", "--pattern", "sink", "--sink", "6", "--packets", "4", "--payload", "100",
    "--start", "2.5", "--start-spread", "0.75", "--interval", "0.125", "--hops-limit", "-1",
    "--max-path-loss", "1500", "--path-loss-factor", "0.3", "--data-rate", "128",
    "--buffer-size", "4096", "--routing-table-size", "8", "--route-lifetime", "30",
    "--discovery-attempts", "3", "--discovery-timeout", "1.5", "--reserved-integer", "-7",
    "--retry-limit", "2", "--ack-timeout", "0.02", "--end-time", "12",
    "--frame-interval", "0.5", "--variation", "0.1", "--max-trace-bytes", "5000000000"};

}  // namespace

// Gives each option in the list a value that differs from its default, so an option that is
// accepted but not stored shows up. The values also have to agree with each other, because the
// parser refuses bad combinations: the speeds 1.5 and 3 are in order, and sink 6 exists among 7
// stations.
TEST(GenOptions, ParsesEveryOption) {
    GenOptions o;
    GenMessage message{};
    ASSERT_EQ(GEN_PARSE_RUN, parse(EVERY_OPTION, &o, &message)) << message.data();
    EXPECT_STREQ("sim.txt", o.output_path);
    EXPECT_STREQ("loss.txt", o.path_loss_path);
    // This is 2^64 - 1, the largest seed. Reading it through a double would round it to 2^64, and
    // a signed 64-bit integer could not hold it.
    EXPECT_EQ(18446744073709551615ULL, o.seed);
    EXPECT_EQ(7, o.station_count);
    // Exact comparison of reals is fine here, also for values such as 0.3 or 0.02 that have no
    // exact binary form: the literal and the parsed text should both give the nearest double.
    EXPECT_EQ(1000.5, o.header[PARAM_AREA_WIDTH]);
    EXPECT_EQ(250.0, o.header[PARAM_AREA_HEIGHT]);
    EXPECT_EQ(PLACEMENT_CHAIN, o.placement);
    EXPECT_EQ(MOTION_MOVING, o.motion);
    EXPECT_EQ(1.5, o.min_speed);
    EXPECT_EQ(3.0, o.max_speed);
    EXPECT_EQ(0.5, o.leave_share);
    EXPECT_EQ(3, o.flow_count);
    EXPECT_EQ(PATTERN_SINK, o.pattern);
    // Station ids start at 0, so 6 is the last id among 7 stations.
    EXPECT_EQ(6, o.sink_id);
    EXPECT_EQ(4, o.packets_per_flow);
    EXPECT_EQ(100, o.payload_size);
    EXPECT_EQ(2.5, o.start_time);
    EXPECT_EQ(0.75, o.start_spread);
    EXPECT_EQ(0.125, o.interval);
    // The value starts with a dash, yet it is taken as the argument of --hops-limit and not as
    // another option, because getopt_long hands over the next word whatever it looks like. The -7
    // of --reserved-integer relies on the same rule.
    EXPECT_EQ(-1, o.hops_limit);
    EXPECT_EQ(1500.0, o.header[PARAM_MAX_PATH_LOSS]);
    EXPECT_EQ(0.3, o.header[PARAM_PATH_LOSS_FACTOR]);
    EXPECT_EQ(128, o.header[PARAM_DATA_RATE]);
    EXPECT_EQ(4096, o.header[PARAM_BUFFER_SIZE]);
    EXPECT_EQ(8, o.header[PARAM_ROUTING_TABLE_SIZE]);
    EXPECT_EQ(30.0, o.header[PARAM_ROUTE_LIFETIME]);
    EXPECT_EQ(3, o.header[PARAM_DISCOVERY_ATTEMPTS]);
    EXPECT_EQ(1.5, o.header[PARAM_DISCOVERY_TIMEOUT]);
    EXPECT_EQ(-7, o.header[PARAM_RESERVED_INTEGER]);
    EXPECT_EQ(2, o.header[PARAM_RETRY_LIMIT]);
    EXPECT_EQ(0.02, o.header[PARAM_ACK_TIMEOUT]);
    EXPECT_EQ(12.0, o.header[PARAM_END_TIME]);
    EXPECT_EQ(0.5, o.frame_interval);
    EXPECT_EQ(0.1, o.variation);
    // Larger than 2^32 = 4294967296, so a 32-bit field or conversion would lose the upper part.
    EXPECT_EQ(5000000000u, o.max_trace_bytes);
}

TEST(GenOptions, HelpNamesEveryOptionAndEveryOptionParses) {
    const std::string help = help_text();
    // Names sit at the even positions and their values at the odd ones, so the step of two visits
    // names only. A flag without a value in the list would shift each later pair.
    for (std::size_t i = 0; i < EVERY_OPTION.size(); i += 2) {
        const std::string& name = EVERY_OPTION[i];
        SCOPED_TRACE(name);
        // The added space makes the match a whole name: without it, --path-loss would be found
        // inside --path-loss-factor, and --start inside --start-spread.
        EXPECT_NE(std::string::npos, help.find(name + " ")) << help;
    }
    EXPECT_NE(std::string::npos, help.find("--help"));
    GenOptions o;
    GenMessage message{};
    // Parsing ends at --help, so the bad station count behind it is not looked at. The next check
    // swaps the order and gets the error.
    EXPECT_EQ(GEN_PARSE_HELP, parse({"--help", "--stations", "x"}, &o, &message));
    EXPECT_EQ(GEN_PARSE_ERROR, parse({"--stations", "x", "--help"}, &o, &message))
        << "parsing stops at the first bad option";
    EXPECT_EQ(GEN_PARSE_HELP, parse({"-h"}, &o, &message));
    EXPECT_NE(std::string::npos, help.find("--version"));
    // --version ends the parse in the same way, even after an ordinary option such as -o.
    EXPECT_EQ(GEN_PARSE_VERSION, parse({"-o", "f", "--version", "--stations", "x"}, &o, &message));
    EXPECT_EQ(GEN_PARSE_ERROR, parse({"--version=1"}, &o, &message));
}

// Programs read the listing to check their options before they run the generator.
TEST(GenOptions, ListingHasEveryOptionWithItsTypeAndBounds) {
    const std::string listing = printed(gen_print_option_list);
    for (std::size_t i = 0; i < EVERY_OPTION.size(); i += 2) {
        // The listing gives names without the two leading dashes.
        const std::string name = EVERY_OPTION[i].substr(2);
        SCOPED_TRACE(name);
        // The name has to begin a line, either the first one or one after a newline. Searching for
        // "interval " alone would also succeed inside the line of frame-interval.
        EXPECT_TRUE(listing.starts_with(name + " ") ||
                    listing.find("\n" + name + " ") != std::string::npos)
            << listing;
    }
    // A numeric line holds name, type, lower bound, upper bound and default, so "stations int 0
    // 1000000 20" allows 0 to 1000000 and starts at 20. A bound written >0 excludes zero itself.
    // Choices list their words separated by bars before the default, while flags and output files
    // have a type only. Other programs read these lines, so a changed default or bound has to be
    // changed here too.
    for (const char* line :
         {"help flag\n", "version flag\n", "list-options flag\n", "check flag\n",
          "max-trace-bytes int 0 18446744073709551615 1000000000\n", "output output\n",
          "path-loss output\n",
          "seed seed 0 18446744073709551615 1\n", "stations int 0 1000000 20\n",
          "hops-limit int -1 2147483647 16\n", "width real >0 1000000000 600\n",
          "leave-share real 0 1 0\n", "placement choice uniform|grid|chain uniform\n"}) {
        EXPECT_NE(std::string::npos, listing.find(line)) << line << listing;
    }
    GenOptions o;
    GenMessage message{};
    EXPECT_EQ(GEN_PARSE_LIST, parse({"--list-options"}, &o, &message));
    EXPECT_EQ(GEN_PARSE_ERROR, parse({"--list-options=1"}, &o, &message));
}

TEST(GenOptions, ShortFormsAndDefaults) {
    GenOptions o;
    GenMessage message{};
    // Uses -o, -p, -s and -n for --output, --path-loss, --seed and --stations. The two options not
    // given, checked last, must keep their defaults.
    ASSERT_EQ(GEN_PARSE_RUN, parse({"-o", "a", "-p", "b", "-s", "9", "-n", "3"}, &o, &message))
        << message.data();
    EXPECT_STREQ("a", o.output_path);
    EXPECT_STREQ("b", o.path_loss_path);
    EXPECT_EQ(9u, o.seed);
    EXPECT_EQ(3, o.station_count);
    EXPECT_EQ(10, o.flow_count);
    EXPECT_EQ(PLACEMENT_UNIFORM, o.placement);
}

// The defaults exist twice, in GenOptions and in sim_params_reset, and this test ties them
// together. Looping over PARAM_TABLE means that a parameter added there is compared without a
// change here.
TEST(GenOptions, HeaderDefaultsAreTheParameterSetDefaults) {
    SimParams params;
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
    const GenOptions o;
    for (const ParamSpec& info : PARAM_TABLE) {
        SCOPED_TRACE(info.name);
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, sim_params_get_file_value(&params, info.id, &value));
        // The parameter id doubles as the index into header, so both sides refer to the same
        // parameter.
        EXPECT_EQ(value, o.header[static_cast<std::size_t>(info.id)]);
    }
}

// One command line that must be refused, without the program name, which parse() adds.
struct BadCase {
    std::vector<std::string> args;
    const char* message;  // a part of the message that says what is wrong
};

TEST(GenOptions, RefusesBadOptionsWithAClearMessage) {
    // The cases run from words that getopt_long cannot place, through single values outside their
    // range, to values that are fine alone but clash. Several rest on defaults: with 20 stations
    // the ids end at 19, so --sink 20 names none. Others rest on products: 10000000 flows of 2
    // packets make 20000000 items, above the limit of 10000000. Numbers must fill the whole word,
    // so both " 5" and "5x" are refused. The word --p fails because it is the start of several
    // names, such as --placement and --pattern.
    const BadCase cases[] = {
        {{}, "give --output FILE"},
        {{"-o"}, "option '-o' needs an argument"},
        {{"-o", "f", "--stations"}, "option '--stations' needs an argument"},
        {{"-o", "f", "--bogus"}, "unknown or ambiguous option '--bogus'"},
        {{"-o", "f", "--p", "1"}, "unknown or ambiguous option '--p'"},
        {{"-o", "f", "-x"}, "unknown option '-x'"},
        {{"-o", "f", "--help=1"}, "option '--help' takes no argument"},
        {{"-o", "f", "stray"}, "unexpected argument 'stray'"},
        {{"-o", ""}, "--output expects a file name"},
        {{"-o", "f", "-n", "abc"}, "--stations expects an integer from 0 to 1000000, not 'abc'"},
        {{"-o", "f", "-n", "1000001"}, "--stations expects an integer"},
        {{"-o", "f", "-n", " 5"}, "not ' 5'"},
        {{"-o", "f", "-n", "5x"}, "not '5x'"},
        {{"-o", "f", "-n", "99999999999999999999"}, "--stations expects an integer"},
        {{"-o", "f", "--seed", "-1"}, "--seed expects an integer from 0 to 18446744073709551615"},
        {{"-o", "f", "--seed", "18446744073709551616"}, "--seed expects an integer"},
        {{"-o", "f", "--width", "0"}, "--width expects a number greater than 0"},
        {{"-o", "f", "--height", "inf"}, "--height expects a number"},
        {{"-o", "f", "--ack-timeout", "nan"}, "--ack-timeout expects a number of at least 0"},
        {{"-o", "f", "--end-time", "-1"}, "--end-time expects a number of at least 0"},
        {{"-o", "f", "--leave-share", "1.5"},
         "--leave-share expects a number of at least 0 and at most 1"},
        {{"-o", "f", "--path-loss-factor", "0"},
         "--path-loss-factor expects a number greater than 0"},
        {{"-o", "f", "--frame-interval", "0"}, "--frame-interval expects a number greater than 0"},
        {{"-o", "f", "--data-rate", "0"}, "--data-rate expects an integer from 1 to 2097151"},
        {{"-o", "f", "--routing-table-size", "0"},
         "--routing-table-size expects an integer from 1"},
        {{"-o", "f", "--hops-limit", "-2"}, "--hops-limit expects an integer from -1"},
        {{"-o", "f", "--placement", "ring"}, "--placement expects uniform|grid|chain, not 'ring'"},
        {{"-o", "f", "--motion", "Static"}, "--motion expects static|moving"},
        {{"-o", "f", "--pattern", "all"}, "--pattern expects random|sink"},
        {{"-o", "f", "--min-speed", "3", "--max-speed", "2"},
         "--min-speed 3 is above --max-speed 2"},
        {{"-o", "f", "-n", "1"}, "traffic needs at least 2 stations, not 1"},
        {{"-o", "f", "--pattern", "sink", "--sink", "20"}, "--sink 20 names no station"},
        {{"-o", "f", "--flows", "10000000", "--packets", "2"}, "more than 10000000"},
        {{"-o", "f", "-p", "f"}, "--output and --path-loss name the same file 'f'"},
        {{"-o", "f", "-p", "g", "--end-time", "1e15", "--frame-interval", "1"},
         "more than 1000000 frames"},
    };
    for (const BadCase& c : cases) {
        // Joins the words so that a failure report shows the command line it belongs to.
        std::string joined;
        for (const std::string& word : c.args) joined += word + " ";
        SCOPED_TRACE(joined);
        GenOptions o;
        // Zeroed, so the text is an empty string even if the parser writes nothing, and strstr
        // below has a terminator to stop at.
        GenMessage message{};
        EXPECT_EQ(GEN_PARSE_ERROR, parse(c.args, &o, &message));
        // Looks for a part of the message only, so wording around that part may change without
        // touching the table.
        EXPECT_NE(nullptr, std::strstr(message.data(), c.message)) << message.data();
    }
}

// The counterpart of the refusals: values that lie exactly on a limit must pass. Equal speeds are
// allowed, an end time of 0 is allowed, and 2097151 is the upper bound named in the refusal of
// --data-rate 0.
TEST(GenOptions, AcceptsTheEdgesOfEveryRange) {
    GenOptions o;
    GenMessage message{};
    // No stations is fine as long as no flows are asked for.
    EXPECT_EQ(GEN_PARSE_RUN, parse({"-o", "f", "-n", "0", "--flows", "0"}, &o, &message))
        << message.data();
    // A single station is refused when there is traffic, but with 0 packets in each flow nothing
    // has to be sent.
    EXPECT_EQ(GEN_PARSE_RUN, parse({"-o", "f", "-n", "1", "--packets", "0"}, &o, &message))
        << "no traffic items need no pair of stations";
    EXPECT_EQ(GEN_PARSE_RUN,
              parse({"-o", "f", "--leave-share", "1", "--variation", "1", "--end-time", "0",
                     "--data-rate", "2097151", "--hops-limit", "-1", "--seed", "0",
                     "--min-speed", "2", "--max-speed", "2", "--width", "1e9"},
                    &o, &message))
        << message.data();
    // The last id among the default 20 stations; the refusal table has 20, one step further.
    EXPECT_EQ(GEN_PARSE_RUN,
              parse({"-o", "f", "--pattern", "sink", "--sink", "19"}, &o, &message))
        << message.data();
    // getopt_long completes a shortened long name if just one option begins with it, as --width
    // does here.
    EXPECT_EQ(GEN_PARSE_RUN, parse({"-o", "f", "--wid", "5"}, &o, &message))
        << "an unambiguous prefix names its option";
    EXPECT_EQ(5.0, o.header[PARAM_AREA_WIDTH]);
}

// An end time and a frame interval in seconds, with the number of frames expected from them.
struct FrameCase {
    double end_time;
    double interval;
    std::int64_t frames;
};

// Frames lie at 0, interval, 2 x interval and so on, and one that falls exactly on the end time
// counts. So 60 s at 1 s gives 61 frames, 2.5 s gives those at 0, 1 and 2, and an end time of 0
// still gives one.
TEST(GenFrameCount, CountsTheMultiplesUpToTheEndTime) {
    constexpr FrameCase CASES[] = {
        {60.0, 1.0, 61}, {0.0, 1.0, 1}, {2.5, 1.0, 3}, {0.5, 1.0, 1},
        {0.3, 0.1, 3},  // 3 x 0.1 is just above 0.3 in binary
        {1.0, 0.25, 5},
    };
    for (const FrameCase& c : CASES) {
        SCOPED_TRACE(c.end_time);
        GenOptions o;
        o.header[PARAM_END_TIME] = c.end_time;
        o.frame_interval = c.interval;
        EXPECT_EQ(c.frames, gen_frame_count(&o));
        // The last frame is number frames - 1, and its time as computed must not pass the end. For
        // 0.3 and 0.1 a fourth frame would land at 0.30000000000000004 and break this.
        EXPECT_LE(static_cast<double>(c.frames - 1) * c.interval, c.end_time);
    }
    // Null options give 0, which no row of the table does, since the frame at time 0 is counted
    // there.
    EXPECT_EQ(0, gen_frame_count(nullptr));
}

TEST(GenOptions, CheckRefusesNullArguments) {
    GenMessage message{};
    GenOptions o;
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_options_check(nullptr, &message));
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_options_check(&o, nullptr));
    // The options pointer is null here as well as argv, and the answer is an error outcome instead
    // of a crash.
    EXPECT_EQ(GEN_PARSE_ERROR, gen_parse_options(0, nullptr, nullptr, &message));
}

// A command line with the outcome it must give, which may be success, unlike in BadCase.
struct CheckCase {
    std::vector<std::string> args;
    GenParseOutcome outcome;
    const char* message;  // a part of the message, or empty
};

// --check decides as a run would, but needs no --output; each occurrence of an option counts.
TEST(GenOptions, CheckAcceptsWhatARunWouldAndNeedsNoOutput) {
    // The size cases share one estimate: 1000 stations over 100 s with -p come to 1415393890
    // bytes, above the default limit of 1000000000. The limit is inclusive, so exactly 1415393890
    // passes and 1415393889 does not. Without -p the same run is accepted. In the last case the
    // estimate no longer fits 64 bits, and the message says so instead of giving a wrapped number.
    // --check does not end the parse, so a later --help still decides the outcome.
    const CheckCase cases[] = {
        {{"--check"}, GEN_PARSE_CHECK, ""},
        {{"--check", "-o", "f", "-p", "g"}, GEN_PARSE_CHECK, ""},
        {{"-n", "30", "--check", "-p", "g"}, GEN_PARSE_CHECK, ""},
        {{"--check", "-n", "5", "-n", "x"}, GEN_PARSE_ERROR, "--stations expects an integer"},
        {{"--check", "-n", "x", "-n", "5"}, GEN_PARSE_ERROR, "--stations expects an integer"},
        {{"--check", "-n", "1"}, GEN_PARSE_ERROR, "traffic needs at least 2 stations"},
        {{"--check", "-o", "f", "-p", "f"}, GEN_PARSE_ERROR, "name the same file 'f'"},
        {{"--check", "-p", "g", "-n", "1000", "--end-time", "100"}, GEN_PARSE_ERROR,
         "above the limit of 1 GB"},
        {{"--check", "-n", "1000", "--end-time", "100"}, GEN_PARSE_CHECK, ""},
        {{"--check=1"}, GEN_PARSE_ERROR, "option '--check' takes no argument"},
        {{"--check", "--help"}, GEN_PARSE_HELP, ""},
        {{"-o", "f", "-p", "g", "-n", "1000", "--end-time", "100"}, GEN_PARSE_ERROR,
         "would take up to 1.4 GB (1415393890 bytes), above the limit of 1 GB; raise it with "
         "--max-trace-bytes"},
        {{"-o", "f", "-p", "g", "-n", "1000", "--end-time", "100", "--max-trace-bytes",
          "1415393890"},
         GEN_PARSE_RUN, ""},
        {{"-o", "f", "-p", "g", "-n", "1000", "--end-time", "100", "--max-trace-bytes",
          "1415393889"},
         GEN_PARSE_ERROR, "above the limit of 1.4 GB"},
        {{"-o", "f", "--max-trace-bytes", "1e9"}, GEN_PARSE_ERROR,
         "--max-trace-bytes expects an integer from 0 to 18446744073709551615, not '1e9'"},
        {{"-o", "f", "-p", "g", "-n", "0", "--flows", "0", "--max-trace-bytes", "0"},
         GEN_PARSE_RUN, ""},
        {{"-o", "f", "-p", "g", "-n", "1000000", "--end-time", "999999", "--width", "1e9",
          "--path-loss-factor", "1e15", "--max-trace-bytes", "18446744073709551614"},
         GEN_PARSE_ERROR, "may take more than 18446744073709551615 bytes"},
    };
    for (const CheckCase& c : cases) {
        std::string joined;
        for (const std::string& word : c.args) joined += word + " ";
        SCOPED_TRACE(joined);
        GenOptions o;
        GenMessage message{};
        EXPECT_EQ(c.outcome, parse(c.args, &o, &message)) << message.data();
        EXPECT_NE(nullptr, std::strstr(message.data(), c.message)) << message.data();
        // strstr finds an empty string in any text, so the check above proves nothing for these
        // cases. This one requires that an accepted command line leaves no message.
        if (c.message[0] == '\0') {
            EXPECT_STREQ("", message.data());
        }
    }
    EXPECT_NE(std::string::npos, help_text().find("--check"));
    EXPECT_NE(std::string::npos, help_text().find("--max-trace-bytes BYTES"));
}

TEST(GenOptions, ParsesTheMobilityAndTrafficModels) {
    GenOptions o;
    GenMessage message{};
    // The ids in --pairs are checked against the default 20 stations, so 19 is the highest one
    // possible.
    ASSERT_EQ(GEN_PARSE_RUN,
              parse({"-o", "f", "--mobility", "random-waypoint", "--mobility-out", "f.plan",
                     "--speed", "0.5:7", "--pause", "3", "--warm-up", "200", "--static-share",
                     "0.25", "--traffic", "on-off", "--rate", "12.5", "--periods", "pareto",
                     "--on-time", "0.5", "--off-time", "2", "--pareto-shape", "1.2",
                     "--pattern", "fixed", "--pairs", "0-1,19-3", "--start-step", "0.75"},
                    &o, &message))
        << message.data();
    EXPECT_EQ(MOBILITY_RANDOM_WAYPOINT, o.mobility);
    EXPECT_STREQ("f.plan", o.mobility_out_path);
    EXPECT_EQ(0.5, o.speed.min);
    EXPECT_EQ(7.0, o.speed.max);
    EXPECT_EQ(3.0, o.pause.min) << "one number is both ends";
    EXPECT_EQ(3.0, o.pause.max);
    EXPECT_EQ(200.0, o.warm_up);
    EXPECT_EQ(0.25, o.static_share);
    EXPECT_EQ(TRAFFIC_ON_OFF, o.traffic_model);
    EXPECT_EQ(12.5, o.rate);
    EXPECT_EQ(PERIODS_PARETO, o.periods);
    EXPECT_EQ(0.5, o.on_time);
    EXPECT_EQ(2.0, o.off_time);
    EXPECT_EQ(1.2, o.pareto_shape);
    EXPECT_EQ(PATTERN_FIXED, o.pattern);
    EXPECT_STREQ("0-1,19-3", o.pairs);
    // The count comes from the two pairs in the text, not from flow_count, which was not given and
    // has a default of 10.
    EXPECT_EQ(2, gen_flow_count(&o));
    EXPECT_EQ(0.75, o.start_step);
    // The same GenOptions is used again, so this also shows that --static-share from the first
    // parse does not count against the second: that option is refused unless the model is
    // random-waypoint.
    ASSERT_EQ(GEN_PARSE_RUN,
              parse({"-o", "f", "--mobility", "setdest", "--mobility-in", "t.tcl",
                     "--mobility-out", "f.plan", "--pattern", "all-to-one", "--sink", "3",
                     "--traffic", "poisson"},
                    &o, &message))
        << message.data();
    EXPECT_EQ(MOBILITY_SETDEST, o.mobility);
    EXPECT_STREQ("t.tcl", o.mobility_in_path);
    EXPECT_EQ(GEN_PARSE_CHECK, parse({"--check", "--mobility", "random-direction"}, &o, &message))
        << "a check needs no file names: " << message.data();

    const std::string help = help_text();
    const std::string listing = printed(gen_print_option_list);
    // A range line gives the bounds that hold for both ends and then the default as MIN:MAX. A
    // file that is read has the type path, one that is written has the type output.
    for (const char* line :
         {"mobility choice straight|random-waypoint|random-direction|setdest straight\n",
          "speed range 0 1000000000 1:5\n", "pause range 0 1000000000000000 0:0\n",
          "mobility-out output\n", "mobility-in path\n", "pairs text\n",
          "traffic choice cbr|poisson|on-off cbr\n", "rate real >0 1000000000 1\n",
          "pattern choice random|sink|all-to-one|fixed random\n",
          "static-share real 0 1 0\n"}) {
        EXPECT_NE(std::string::npos, listing.find(line)) << line << listing;
    }
    // The space after --mobility keeps --mobility-out and --mobility-in from satisfying the
    // search.
    for (const char* option : {"--mobility ", "--speed MIN:MAX", "--warm-up T", "--traffic ",
                               "--pairs FROM-TO,...", "--start-step T", "--periods "}) {
        EXPECT_NE(std::string::npos, help.find(option)) << option;
    }
}

TEST(GenOptions, RefusesModelOptionsThatDoNotFit) {
    // Accepted as it stands apart from what a case adds, so the refusal can be put down to the
    // added words.
    const std::vector<std::string> rwp = {"-o", "f", "--mobility", "random-waypoint",
                                          "--mobility-out", "p"};
    // Takes the base by value, so rwp stays unchanged from case to case.
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // Some cases repeat an option already in rwp: the second --mobility-out replaces p by f and so
    // collides with --output. The speed range 0:5 is well formed, but random-waypoint refuses a
    // lowest speed of 0, whereas 5:1 and "1:" already fail as ranges. In the last case a cycle
    // lasts about 2e-9 s on average, so 1e6 s would need some 5e14 cycles, far above the limit of
    // 100000000 periods.
    const BadCase cases[] = {
        {{"-o", "f", "--mobility", "random-waypoint"},
         "--mobility random-waypoint writes a velocity plan: give --mobility-out FILE"},
        {{"-o", "f", "--mobility", "brownian"},
         "--mobility expects straight|random-waypoint|random-direction|setdest, not 'brownian'"},
        {{"-o", "f", "--mobility-out", "p"}, "--mobility-out needs a --mobility other than straight"},
        {with(rwp, {"--speed", "0:5"}), "needs a lowest --speed above 0"},
        {with(rwp, {"--speed", "5:1"}),
         "--speed expects MIN:MAX, two numbers from 0 to 1e+09 with MIN no greater than MAX, "
         "not '5:1'"},
        {with(rwp, {"--speed", "1:"}), "--speed expects MIN:MAX"},
        {with(rwp, {"--speed", ":1"}), "--speed expects MIN:MAX"},
        {with(rwp, {"--pause", "-1:2"}), "--pause expects MIN:MAX"},
        {with(rwp, {"--motion", "moving"}), "leave out --motion moving and --leave-share"},
        {with(rwp, {"--leave-share", "0.5"}), "leave out --motion moving and --leave-share"},
        {with(rwp, {"-p", "loss"}), "--mobility random-waypoint and --path-loss do not go"},
        {with(rwp, {"--mobility-out", "f"}), "--mobility-out names the same file 'f' as --output"},
        {with(rwp, {"--mobility-in", "t"}), "--mobility-in needs --mobility setdest"},
        {{"-o", "f", "--mobility", "random-direction", "--mobility-out", "p", "--leg", "0"},
         "needs a longest --leg above 0"},
        {{"-o", "f", "--mobility", "random-direction", "--mobility-out", "p", "--warm-up", "5"},
         "--warm-up needs --mobility random-waypoint"},
        {{"-o", "f", "--static-share", "0.5"}, "--static-share needs --mobility random-waypoint"},
        {{"-o", "f", "--mobility", "setdest", "--mobility-out", "p"},
         "give --mobility-in FILE"},
        {{"-o", "f", "--mobility", "setdest", "--mobility-out", "p", "--mobility-in", "t", "-n",
          "4"},
         "takes the stations from the trace: leave out --stations"},
        {{"-o", "f", "--traffic", "bursty"}, "--traffic expects cbr|poisson|on-off"},
        {{"-o", "f", "--traffic", "poisson", "--rate", "0"}, "--rate expects a number greater than 0"},
        {{"-o", "f", "--pareto-shape", "1"}, "--pareto-shape expects a number greater than 1"},
        {{"-o", "f", "--pairs", "0-1"}, "--pairs needs --pattern fixed"},
        {{"-o", "f", "--pattern", "fixed"}, "--pattern fixed needs the flows in --pairs"},
        {{"-o", "f", "--pattern", "fixed", "--pairs", "1-2-3"}, "--pairs expects FROM-TO,..."},
        {{"-o", "f", "--pattern", "all-to-one", "--sink", "20"}, "--sink 20 names no station"},
        {{"-o", "f", "--traffic", "on-off", "--on-time", "1e-9", "--off-time", "1e-9",
          "--end-time", "1e6"},
         "on/off periods up to the end time, more than 100000000"},
    };
    for (const BadCase& c : cases) {
        std::string joined;
        for (const std::string& word : c.args) joined += word + " ";
        SCOPED_TRACE(joined);
        GenOptions o;
        GenMessage message{};
        EXPECT_EQ(GEN_PARSE_ERROR, parse(c.args, &o, &message));
        EXPECT_NE(nullptr, std::strstr(message.data(), c.message)) << message.data();
    }
}
