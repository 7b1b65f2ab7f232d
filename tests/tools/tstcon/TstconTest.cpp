#include <gtest/gtest.h>

#include <charconv>

#include "tests/tools/ToolRun.h"

namespace {

const std::string kRegsvr = ToolRunner::Quote(REGSVR_PATH);
const std::string kTstcon = ToolRunner::Quote(TSTCON_PATH);

class Tstcon : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registration lands in the registry of t, which the later tstcon runs read. A fatal
        // failure here keeps the test body from running.
        ToolResult r = t.Run(kRegsvr + " " + ToolRunner::Quote(TEST_SERVER_PATH));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ToolResult Script(const std::string& text) {
        auto path = t.WriteFile("script.tst", text);
        return t.Run(kTstcon + " " + ToolRunner::Quote(path.string()));
    }
    ToolRunner t;
};

// Gives the expected text of a double by the same conversion the tool uses. The float 0.1f widened
// to double is not 0.1 but prints as 0.10000000149011612, so a plain literal would not match.
std::string Shortest(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

TEST_F(Tstcon, DrivesARegisteredServerByProgIdAndDispid) {
    ToolResult r = Script(
        "# the test calculator, created through the registry\n"
        "create c SPINVALE.TestCalc.1\n"
        "\n"
        "call c Add 2 40\n"
        "call c add 1.5 \"2\"\n"
        "call c #1 -7 3\n"
        "call c Scale 1.5 2\n"
        "call c Scale 1 0.1\n"
        "call c Negate true\n"
        "call c Negate 0\n"
        "call c Concat \"say \\\"hi\\\"\" \" \\\\ bye\"\n"
        "call c Twice 2.5\n"
        "get c Greeting\n"
        "put c Greeting \"D:\\Track02.cda\"\n"
        "get c #10\n"
        "put c Level 1.25\n"
        "get c Level\n"
        "put c Level 3\n"
        "get c level\n"
        "call c Fail 5\n"
        "call c NoSuchMember\n"
        "call c #99\n"
        "call c Add 1\n"
        "call c Add \"x\" 1\n"
        "call c Twice 40000\n"
        "put c Count 5\n"
        "get c Add\n"
        "echo done with c\n"
        "release c\n"
        "call c Add 1 2\n"
        "create d {5B0C6A1E-2D47-4E8A-9C31-7A52E014B86D}\n"
        "get d Greeting\n"
        "create e NO.Such.1\n"
        "create f {00000000-0000-0000-0000-0000000000AB}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "c created\n"
              "c.Add = 42\n"
              "c.add = 4\n"
              "c.#1 = -4\n"
              "c.Scale = 3\n"
              "c.Scale = " +
                  Shortest(static_cast<double>(1.0f) * static_cast<double>(0.1f)) +
                  "\n"
                  "c.Negate = false\n"
                  "c.Negate = true\n"
                  "c.Concat = \"say \\\"hi\\\" \\\\ bye\"\n"
                  "c.Twice = 4\n"
                  "c.Greeting = \"hello\"\n"
                  "c.Greeting = \"D:\\\\Track02.cda\"\n"
                  "c.#10 = \"D:\\\\Track02.cda\"\n"
                  "c.Level = 1.25\n"
                  "c.Level = 1.25\n"
                  "c.Level = 3\n"
                  "c.level = 3\n"
                  "c.Fail failed 0x80020009\n"
                  "c.NoSuchMember failed 0x80020003\n"
                  "c.#99 failed 0x80020003\n"
                  "c.Add failed 0x8002000E\n"
                  "c.Add failed 0x80020005\n"
                  "c.Twice failed 0x8002000A\n"
                  "c.Count failed 0x80020009\n"
                  "c.Add failed 0x8002000E\n"
                  "done with c\n"
                  "c.Add failed 0x80004003\n"
                  "d created\n"
                  "d.Greeting = \"hello\"\n"
                  "e failed 0x800401F3\n"
                  "f failed 0x80040154\n");
}

TEST_F(Tstcon, WaitsForAValueOrTimesOut) {
    // Count counts the calls made, the reading one included: 1, 2, 3 ...
    ToolResult r = Script(
        "create c SPINVALE.TestCalc.1\n"
        "wait c Count 4 10000\n"
        "wait c Greeting \"never\" 50\n"
        "wait c #99 1 1000\n"
        "sleep 20\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "c created\nc.Count = 4 after ";
    const std::string tail = " ms\nc.Greeting timeout\nc.#99 failed 0x80020003\n";
    // The elapsed time differs from run to run, so the fixed text on both sides is matched and the
    // middle only has to be digits.
    ASSERT_TRUE(r.out.starts_with(head) && r.out.ends_with(tail)) << r.out;
    std::string ms = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
    EXPECT_TRUE(!ms.empty() && ms.find_first_not_of("0123456789") == std::string::npos) << r.out;
}

TEST_F(Tstcon, ReadsTheScriptFromStandardInput) {
    // The carriage returns must be stripped: left in place, one would become part of the ProgID
    // and another would turn the last argument into something that is not an integer.
    ToolResult r = t.Run(kTstcon, "create c SPINVALE.TestCalc.1\r\ncall c Add 1 1\r\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "c created\nc.Add = 2\n");
}

TEST_F(Tstcon, StopsWithStatus2OnALineItCannotParse) {
    struct Row {
        const char* line;
        const char* why;
    } rows[] = {
        {"frobnicate c", "unknown command"},
        {"call c", "call takes"},
        {"get c", "get takes"},
        {"get c Level extra", "get takes"},
        {"put c Level", "put takes"},
        {"call c Add abc 1", "not an argument"},
        {"call c Add 1 2x", "not an argument"},
        {"call c Add 99999999999 1", "out of range"},
        {"call c Add \"open 1", "unterminated"},
        {"call c Add \"a\"b 1", "followed by a blank"},
        {"call c #x", "bad member"},
        {"call c # 1", "bad member"},
        {"wait c Count 1", "wait takes"},
        {"wait c Count 1 soon", "timeout"},
        {"sleep -1", "sleep takes"},
        {"create c", "create takes"},
    };
    for (const auto& row : rows) {
        ToolResult r =
            Script(std::string("create c SPINVALE.TestCalc.1\n# comment\n") + row.line + "\necho not reached\n");
        EXPECT_EQ(r.status, 2) << row.line;
        EXPECT_EQ(r.out, "c created\n") << row.line << ": lines before it ran, none after";
        EXPECT_NE(r.err.find("line 3"), std::string::npos) << row.line << "\n" << r.err;
        EXPECT_NE(r.err.find(row.why), std::string::npos) << row.line << "\n" << r.err;
    }
    ToolResult missing = t.Run(kTstcon + " no-such-script.tst");
    EXPECT_EQ(missing.status, 1);
}

TEST_F(Tstcon, UnregisteredServerCannotBeCreated) {
    ToolResult r = t.Run(kRegsvr + " -u " + ToolRunner::Quote(TEST_SERVER_PATH));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Script("create c SPINVALE.TestCalc.1\ncreate d {5B0C6A1E-2D47-4E8A-9C31-7A52E014B86D}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The codes differ because the ProgID already fails in its registry lookup, while the braced
    // identifier parses and fails only when the class is to be created.
    EXPECT_EQ(r.out, "c failed 0x800401F3\nd failed 0x80040154\n");
}

}  // namespace
