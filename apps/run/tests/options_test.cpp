/*
 * Pins down how a command line becomes RunOptions or a refusal. All tests but the one of the help
 * text go through parse, which builds a fresh argv, hands it to run_parse_options and keeps its
 * words alive. They then look at the outcome, at the fields and, in the table of refusals, at the
 * exact message. Paths in the options point into the kept words, so a test has to read them before
 * it calls parse again.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// getopt_long may permute argv, so each parse gets fresh copies of the words.
struct Argv {
    // Owns the characters that pointers refers to. Changing words after construction could move
    // them and leave the pointers dangling.
    std::vector<std::string> words;
    std::vector<char*> pointers;

    explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "quillmarsh-run");
        // Runs only after the program name is in front: the insertion moves the strings, and a
        // short string may hold its characters inside itself, so pointers taken earlier would be
        // stale.
        for (std::string& word : words) pointers.push_back(word.data());
        // argv ends with a null pointer, as main's does; argc() does not count it.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return pointers.data(); }
};

// The parsed options point into the words (the paths), so the words of the latest parse are
// kept until the next one.
RunParseOutcome parse(std::vector<std::string> args, RunOptions* options, RunMessage* message) {
    // Static, so the words outlive the call. The next parse frees them, and with them whatever the
    // earlier options still point to.
    static std::unique_ptr<Argv> latest;
    latest = std::make_unique<Argv>(std::move(args));
    return run_parse_options(latest->argc(), latest->argv(), options, message);
}

TEST(RunOptions, TakesEveryOption) {
    RunOptions o;
    RunMessage message{};
    // The file name stands between options on purpose, to show that its place does not matter. The
    // seed is 2^32 - 1, the greatest one accepted.
    ASSERT_EQ(RUN_PARSE_RUN,
              parse({"--path-loss", "pl.txt", "--log", "log.csv", "--seed", "4294967295",
                     "--end-time", "12.5", "--set", "retry_limit=3", "--summary", "s.json",
                     "sim.txt", "--items", "i.csv", "--events", "e.csv", "--progress", "never",
                     "--quiet", "--set", "area_width=1e3"},
                    &o, &message))
        << message.data();
    EXPECT_STREQ("sim.txt", o.input_path);
    EXPECT_STREQ("pl.txt", o.path_loss_path);
    EXPECT_STREQ("log.csv", o.log_path);
    EXPECT_STREQ("s.json", o.summary_path);
    EXPECT_STREQ("i.csv", o.items_path);
    EXPECT_STREQ("e.csv", o.events_path);
    EXPECT_EQ(4294967295u, o.seed);
    EXPECT_TRUE(o.seed_given);
    // The end time is kept as the text that was given, not only as a number; the override values
    // are kept as text too.
    EXPECT_STREQ("12.5", o.end_time_text);
    // Overrides of different names stay in the order of the command line.
    ASSERT_EQ(2u, o.overrides.size());
    EXPECT_EQ("retry_limit", o.overrides[0].name);
    EXPECT_EQ("3", o.overrides[0].value);
    EXPECT_EQ("area_width", o.overrides[1].name);
    EXPECT_EQ("1e3", o.overrides[1].value);
    EXPECT_EQ(PROGRESS_NEVER, o.progress);
    EXPECT_TRUE(o.quiet);
}

TEST(RunOptions, DefaultsToTheConsoleRun) {
    RunOptions o;
    RunMessage message{};
    ASSERT_EQ(RUN_PARSE_RUN, parse({"sim.txt"}, &o, &message));
    EXPECT_EQ(1u, o.seed);
    // The seed is 1 here without having been asked for; seed_given is what tells this from an
    // explicit --seed 1.
    EXPECT_FALSE(o.seed_given);
    EXPECT_EQ(nullptr, o.end_time_text);
    EXPECT_TRUE(o.overrides.empty());
    EXPECT_EQ(PROGRESS_AUTO, o.progress);
    EXPECT_FALSE(o.quiet);
    // A null path means that the output was not asked for.
    EXPECT_EQ(nullptr, o.log_path);
}

TEST(RunOptions, ALaterSetOfTheSameNameWins) {
    RunOptions o;
    RunMessage message{};
    ASSERT_EQ(RUN_PARSE_RUN, parse({"--set", "retry_limit=3", "--set", "ack_timeout=0.1",
                                    "--set", "retry_limit=7", "sim.txt"},
                                   &o, &message));
    // The later value replaces the earlier one in its place: 3 for retry_limit, then ack_timeout,
    // then 7 leaves two entries, with retry_limit still first and now 7.
    ASSERT_EQ(2u, o.overrides.size());
    EXPECT_EQ("retry_limit", o.overrides[0].name);
    EXPECT_EQ("7", o.overrides[0].value);
}

TEST(RunOptions, AnswersHelpAndVersion) {
    RunOptions o;
    RunMessage message{};
    EXPECT_EQ(RUN_PARSE_HELP, parse({"--help"}, &o, &message));
    // The request is answered although a simulation file is given before it, and the other lines
    // here are answered without any file.
    EXPECT_EQ(RUN_PARSE_HELP, parse({"sim.txt", "-h"}, &o, &message));
    EXPECT_EQ(RUN_PARSE_VERSION, parse({"--version"}, &o, &message));
    EXPECT_EQ(RUN_PARSE_LIST_PARAMETERS, parse({"--list-parameters"}, &o, &message));
    EXPECT_EQ(RUN_PARSE_LIST_OPTIONS, parse({"--list-options"}, &o, &message));
}

// A command line without the program name, which Argv adds, and the whole message expected for it.
struct BadCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(RunOptions, RefusesBadCommandLinesWithAClearMessage) {
    // The seeds -1 and " 1" are there because C's number parsing would take both, the first by
    // wrapping it round. 4294967296 and 2097152 each lie one past their greatest value. Where two
    // values are bad, the message is about the first on the line, area_width and not end_time. A
    // bad value is refused even when a later good one would replace it, as with retry_limit 0 and
    // then 3. "./pl.txt" must be seen as the same file as "pl.txt", though it is spelled
    // otherwise.
    const BadCase cases[] = {
        {{}, "no simulation file: give SIM_FILE"},
        {{""}, "the simulation file name is empty"},
        {{"a.txt", "b.txt"}, "unexpected argument 'b.txt' (one simulation file per run)"},
        {{"sim.txt", "--bogus"}, "unknown or ambiguous option '--bogus'"},
        {{"sim.txt", "-x"}, "unknown option '-x'"},
        {{"sim.txt", "--quiet=yes"}, "option '--quiet' takes no argument"},
        {{"sim.txt", "--log"}, "option '--log' needs an argument"},
        {{"sim.txt", "--log", ""}, "--log expects a file name, not an empty argument"},
        {{"sim.txt", "--seed", "-1"}, "--seed expects an integer from 0 to 4294967295, not '-1'"},
        {{"sim.txt", "--seed", "4294967296"},
         "--seed expects an integer from 0 to 4294967295, not '4294967296'"},
        {{"sim.txt", "--seed", "1.0"}, "--seed expects an integer from 0 to 4294967295, not '1.0'"},
        {{"sim.txt", "--seed", " 1"}, "--seed expects an integer from 0 to 4294967295, not ' 1'"},
        {{"sim.txt", "--seed", ""}, "--seed expects an integer from 0 to 4294967295, not ''"},
        {{"sim.txt", "--set", "retry_limit=7=x"},  // split at the first '='
         "--set retry_limit=7=x: retry_limit must be an integer, written as in a simulation "
         "file"},
        {{"sim.txt", "--set", "retries=5"},
         "--set: no header parameter named 'retries' (--list-parameters lists them)"},
        {{"sim.txt", "--set", "data_rate=2097152"},
         "--set data_rate=2097152: data_rate must be an integer greater than 0 and at most "
         "2097151, written as in a simulation file"},
        {{"sim.txt", "--set", "max_path_loss=-1"},
         "--set max_path_loss=-1: max_path_loss must be a finite number of at least 0, "
         "written as in a simulation file"},
        {{"sim.txt", "--set", "ack_timeout="},
         "--set ack_timeout=: ack_timeout must be a finite number, written as in a "
         "simulation file"},
        {{"sim.txt", "--end-time", "soon"},
         "--end-time expects a finite number of seconds, not 'soon'"},
        {{"sim.txt", "--end-time", "inf"},
         "--end-time expects a finite number of seconds, not 'inf'"},
        {{"sim.txt", "--set", "retry_limit=0", "--set", "retry_limit=3"},
         "--set retry_limit=0: retry_limit 0 is outside the range a study can mean, an integer "
         "of at least 1 (--allow-any-value takes it)"},
        {{"sim.txt", "--set", "area_width=-5", "--end-time", "-3"},
         "--set area_width=-5: area_width -5 is outside the range a study can mean, a finite "
         "number greater than 0 (--allow-any-value takes it)"},
        {{"sim.txt", "--end-time", "-3", "--end-time", "9"},
         "--end-time -3: end_time -3 is outside the range a study can mean, a finite number "
         "greater than 0 (--allow-any-value takes it)"},
        {{"sim.txt", "--set", "retry_limit"}, "--set expects NAME=VALUE, not 'retry_limit'"},
        {{"sim.txt", "--set", "=5"}, "--set expects NAME=VALUE, not '=5'"},
        {{"sim.txt", "--progress", "sometimes"},
         "--progress expects auto, always or never, not 'sometimes'"},
        {{"sim.txt", "--log", "sim.txt"}, "--log 'sim.txt' would overwrite the simulation file"},
        {{"sim.txt", "-p", "pl.txt", "--events", "./pl.txt"},
         "--events './pl.txt' would overwrite --path-loss"},
        {{"sim.txt", "--items", "out.csv", "--events", "out.csv"},
         "--items and --events name the same file 'out.csv'"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Fresh for each case, so nothing from the case before can cause or hide a refusal.
        RunOptions o;
        RunMessage message{};
        EXPECT_EQ(RUN_PARSE_ERROR, parse(c.args, &o, &message));
        // The full text is compared, so a change of wording in the parser has to be made in the
        // table as well.
        EXPECT_STREQ(c.message, message.data());
    }
}

TEST(RunOptions, HelpNamesEveryOption) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    run_print_help(file, "quillmarsh-run");
    // The help was written through the same stream, so it has to go back to the start before it is
    // read.
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    for (const char* option : {"--path-loss", "--log", "--seed", "--end-time", "--set",
                               "--summary", "--items", "--events", "--progress", "--quiet",
                               "--help", "--version", "--list-parameters", "--list-options",
                               "--check"}) {
        // Looks for the option's name anywhere in the text; what the help says about it is not
        // checked. The name is added to the failure, as the loop would not show it otherwise.
        EXPECT_NE(std::string::npos, text.find(option)) << option;
    }
}

// --check: no simulation file needed, every value given checked, not only the one kept.
TEST(RunOptions, CheckOnlyChecksEveryValueGiven) {
    RunOptions o;
    RunMessage message{};
    // With --check the missing simulation file is no error, while the same empty line without it
    // is refused in the table above.
    EXPECT_EQ(RUN_PARSE_CHECKED, parse({"--check"}, &o, &message)) << message.data();
    EXPECT_EQ(RUN_PARSE_CHECKED,
              parse({"--check", "--set", "retry_limit=2", "--set", "retry_limit=3", "sim.txt"},
                    &o, &message))
        << message.data();
    EXPECT_TRUE(o.check_only);
    // Both values were checked, but the entry is kept once, with the later value.
    ASSERT_EQ(1u, o.overrides.size());
    EXPECT_EQ("3", o.overrides[0].value);
    // --allow-any-value anywhere on the line lets a value no study means through.
    EXPECT_EQ(RUN_PARSE_CHECKED, parse({"--check", "--set", "retry_limit=0", "--end-time", "-3",
                                        "--allow-any-value"},
                                       &o, &message))
        << message.data();
    EXPECT_TRUE(o.allow_any_value);
    EXPECT_EQ(RUN_PARSE_CHECKED,
              parse({"--allow-any-value", "--check", "--set", "ack_timeout=-1"}, &o, &message))
        << message.data();
    // Each line has one fault: a value out of range, a bad value that a later good one replaces,
    // the same for the end time, a number too great for a double, a replaced bad value without
    // --check, and a second file name, which --check does not excuse.
    const std::vector<std::vector<std::string>> refused = {
        {"--check", "--set", "retry_limit=0"},
        {"--check", "--set", "retry_limit=x", "--set", "retry_limit=3"},
        {"--check", "--end-time", "soon", "--end-time", "3"},
        {"--check", "--set", "end_time=1e400"},
        {"sim.txt", "--set", "retry_limit=x", "--set", "retry_limit=3"},
        {"--check", "sim.txt", "extra.txt"},
    };
    for (const std::vector<std::string>& args : refused) {
        // o was last used with --allow-any-value, so the refusal of retry_limit=0 also shows that
        // the permission does not carry over from one parse to the next. Every line has at least
        // two words, which args[1] relies on.
        EXPECT_EQ(RUN_PARSE_ERROR, parse(args, &o, &message)) << args[1];
    }
}

}  // namespace
