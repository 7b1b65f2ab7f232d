#pragma once
// Runs the real tool binaries against a registry of their own (which COM_REGISTRY names in the
// test's process too, while the runner lives), for the tools' tests.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/TestFixtures.h"

struct ToolResult {
    int status = -1;  // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

class ToolRunner {
  public:
    ToolRunner() = default;
    ToolRunner(const ToolRunner&) = delete;
    ToolRunner& operator=(const ToolRunner&) = delete;

    const std::filesystem::path& Dir() const { return m_registry.Dir(); }
    const std::filesystem::path& Registry() const { return m_registry.File(); }

    std::filesystem::path WriteFile(const std::string& name, const std::string& text) const {
        auto path = Dir() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs `command` (already quoted) in `cwd` with COM_REGISTRY set to this runner's registry.
    ToolResult Run(const std::string& command, const std::string& input = {}, std::filesystem::path cwd = {}) const {
        if (cwd.empty()) cwd = Dir();
        auto in = WriteFile("stdin.txt", input);
        std::string line = "cd " + Quote(cwd.string()) + " && COM_REGISTRY=" + Quote(Registry().string()) + " " +
                           command + " < " + Quote(in.string()) + " > " + Quote((Dir() / "stdout.txt").string()) +
                           " 2> " + Quote((Dir() / "stderr.txt").string());
        int raw = std::system(line.c_str());
        ToolResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadFile(Dir() / "stdout.txt");
        r.err = ReadFile(Dir() / "stderr.txt");
        return r;
    }

    static std::string Quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped
            // quote added and the quoting reopened: it's becomes 'it'\''s'.
            if (c == '\'')
                out += "'\\''";
            else
                out.push_back(c);
        }
        return out + "'";
    }

  private:
    fixtures::CTempRegistry m_registry;
};

// The values tstcon printed for `member` ("name.member = value" lines), in order.
inline std::vector<std::string> PrintedValues(const std::string& out, const std::string& member) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    const std::string prefix = member + " = ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    return values;
}
