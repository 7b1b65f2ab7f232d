// The real program: the engine registered into a registry of the test's own, the console
// started on the offscreen platform with the dummy sound output, and quit through its window's
// normal close after a moment; and the program started where no engine is registered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fixtures/TestFixtures.h"

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SpinvaleProgramTest, StartsWithTheRealEngineAndQuitsCleanly) {
    const fixtures::CTempRegistry registry;
    const std::filesystem::path& work = registry.Dir();
    const std::string environment = "AUDIO_OUTPUT=dummy QT_QPA_PLATFORM=offscreen ";

    ASSERT_EQ(std::system((environment + Quote(REGSVR_PATH) + " " + Quote(TEMPODECK_LIBRARY) + " > " +
                           Quote((work / "regsvr.log").string()) + " 2>&1")
                              .c_str()),
              0)
        << ReadFile(work / "regsvr.log");

    const std::string log = (work / "spinvale.log").string();
    int status = std::system((environment + "SPINVALE_QUIT_AFTER_MS=1500 timeout 120 " + Quote(SPINVALE_PROGRAM) +
                              " > " + Quote(log) + " 2>&1")
                                 .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(log);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(log);
    // The default playlist was read (no error box) and written back at exit.
    const std::filesystem::path playlist = std::filesystem::path(SPINVALE_PROGRAM).parent_path() / "default.svl";
    EXPECT_TRUE(std::filesystem::exists(playlist));
    EXPECT_EQ(ReadFile(log).find("[Error]"), std::string::npos) << ReadFile(log);
}

TEST(SpinvaleProgramTest, WithoutARegisteredEngineSaysHowToRegisterItAndFails) {
    // An empty registry of the test's own: no class is registered in it.
    const fixtures::CTempRegistry registry;
    const std::string log = (registry.Dir() / "spinvale.log").string();
    int status = std::system(("AUDIO_OUTPUT=dummy QT_QPA_PLATFORM=offscreen SPINVALE_QUIT_AFTER_MS=1500 "
                              "timeout 120 " +
                              Quote(SPINVALE_PROGRAM) + " > " + Quote(log) + " 2>&1")
                                 .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(log);
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(log);
    const std::string output = ReadFile(log);
    const std::string folder = std::filesystem::path(SPINVALE_PROGRAM).parent_path().string();
    EXPECT_NE(output.find("[Spinvale] The Tempodeck engine is not registered"), std::string::npos) << output;
    EXPECT_NE(output.find("regsvr " + folder + "/libtempodeck.so"), std::string::npos) << output;
}
