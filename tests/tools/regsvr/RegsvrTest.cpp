/*
 * Runs the regsvr binary as a separate process and checks its exit status, its messages and the
 * registry text it leaves. The tests cover a round trip of registering and unregistering, the
 * usage and load errors, and a registration call that itself fails. Each test builds its own
 * ToolRunner and so starts without a registry file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/ToolRun.h"

namespace {

const std::string kRegsvr = ToolRunner::Quote(REGSVR_PATH);

TEST(Regsvr, RegistersFromARelativePathAndUnregisters) {
    ToolRunner t;
    std::filesystem::path server(TEST_SERVER_PATH);
    // Only the file name is passed, from the library's own directory, so the absolute path
    // expected below has to come from regsvr resolving it.
    ToolResult r = t.Run(kRegsvr + " " + server.filename().string(), {}, server.parent_path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("DllRegisterServer in " + server.string() + " succeeded"), std::string::npos) << r.out;
    std::string text = ToolRunner::ReadFile(t.Registry());
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\SPINVALE.TestCalc.1\\CLSID]"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"" + server.string() + "\""), std::string::npos) << "the server's absolute path\n" << text;

    r = t.Run(kRegsvr + " -u " + ToolRunner::Quote(server.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("DllUnregisterServer"), std::string::npos);
    text = ToolRunner::ReadFile(t.Registry());
    // Searching for bare fragments finds a leftover at any depth, in a key or in a value.
    for (const char* gone : {"SPINVALE.TestCalc.1", "InprocServer32", "{5B0C6A1E", "{5B0C6A1F", "{5B0C6A20"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << " is left:\n" << text;

    // The first -u already removed the entries, so the entry point is reached but returns a
    // failure, which is status 1 and not 3.
    r = t.Run(kRegsvr + " -u " + ToolRunner::Quote(server.string()));
    EXPECT_EQ(r.status, 1) << "nothing to unregister";
    EXPECT_NE(r.err.find("failed: 0x80040200"), std::string::npos) << r.err;
}

TEST(Regsvr, ReportsEachFailureWithItsStatus) {
    ToolRunner t;
    // This file exists, so it gets past realpath and fails in dlopen; missing.so fails at
    // realpath. Both end with status 3.
    t.WriteFile("text.so", "not a library");
    struct Row {
        const char* name;
        std::string args;
        int status;
        std::string message;
    } rows[] = {
        {"no library", "", 2, "usage: regsvr [-u] LIBRARY"},
        {"unknown option", "-x lib.so", 2, "usage"},
        {"two libraries", "a.so b.so", 2, "usage"},
        {"missing file", "missing.so", 3, "cannot load missing.so"},
        {"not a library", "text.so", 3, "cannot load"},
        {"no entry point", ToolRunner::Quote(BASE_LIBRARY_PATH), 3, "has no DllRegisterServer"},
        {"no unregister entry point", "-u " + ToolRunner::Quote(BASE_LIBRARY_PATH), 3, "has no DllUnregisterServer"},
    };
    for (const auto& r : rows) {
        ToolResult res = t.Run(kRegsvr + " " + r.args);
        EXPECT_EQ(res.status, r.status) << r.name << "\n" << res.err;
        EXPECT_NE(res.err.find(r.message), std::string::npos) << r.name << "\n" << res.err;
    }
}

TEST(Regsvr, AFailingRegistrationExitsNonZero) {
    ToolRunner t;
    t.WriteFile("blocker", "x");
    // The registry would have to be made under a plain file.
    std::string command = "COM_REGISTRY=" + ToolRunner::Quote((t.Dir() / "blocker" / "registry").string()) + " " +
                          kRegsvr + " " + ToolRunner::Quote(TEST_SERVER_PATH);
    // Run puts its own COM_REGISTRY in front of the command; the shell applies assignments from
    // left to right, so the one in the command wins.
    ToolResult r = t.Run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DllRegisterServer in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: 0x80040200"), std::string::npos) << r.err;
}

}  // namespace
