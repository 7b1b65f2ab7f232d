/*
 * Exercises the Reg* functions against a registry kept in a text file, with a fixture that owns a
 * temporary one. Most tests write by root and path through SetText or SetDword and read through
 * Query, which opens a fresh handle on every call and folds type, bytes and errors into one string
 * that can be compared. Other tests write the file's text directly, fork a second process, or
 * point COM_REGISTRY at another path, to check parsing, merging and saving. A test that needs the
 * fixture's file again after moving COM_REGISTRY calls Select first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/Debug.h"
#include "platform/base/RegularFile.h"
#include "platform/com/Registry.h"
#include "tests/platform/com/ComTestSupport.h"

namespace {

// Captures the debug output for as long as it lives.
class DebugCapture {
  public:
    // The sink captures this, so the object has to stay at the address where it was built. The
    // sink that was active before is kept to be put back.
    DebugCapture() : m_previous(SetDebugOutputSink([this](std::string_view t) { m_lines.emplace_back(t); })) {}
    // Captures may nest as long as they end in reverse order. The inner one puts the outer one's
    // sink back, and the outer one then restores what was there before both.
    ~DebugCapture() { SetDebugOutputSink(m_previous); }
    const std::vector<std::string>& Lines() const { return m_lines; }
    bool Mentions(const std::string& part) const {
        for (const auto& l : m_lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    // Must be declared before m_previous. Members are initialised in declaration order, and
    // initialising m_previous installs a sink that appends to this vector.
    std::vector<std::string> m_lines;
    DebugOutputSink m_previous;
};

// Text with the zero byte a REG_SZ value ends with.
std::string Z(const std::string& text) { return text + '\0'; }

// googletest builds a new instance for each test, so no test sees the values of another. The
// helpers are static and take everything as arguments, which lets a lambda that captures nothing
// call them.
class Registry : public ::testing::Test {
  protected:
    fixtures::CTempRegistry registry;

    // withZero adds one to the byte count, so "12345" is stored as 6 bytes with its terminator and
    // as 5 without it. Reading the extra byte is valid because c_str() ends in a zero. A null name
    // addresses the key's default value.
    static LONG SetText(HKEY root, const char* key, const char* name, const std::string& text, bool withZero = true) {
        return RegSetKeyValueA(root, key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + withZero));
    }
    // The number is passed as its four bytes in memory, so what Query returns for it follows the
    // machine's byte order.
    static LONG SetDword(HKEY root, const char* key, const char* name, DWORD value) {
        return RegSetKeyValueA(root, key, name, REG_DWORD, &value, sizeof value);
    }
    // The value's type and bytes, or the error.
    static std::string Query(HKEY root, const char* key, const char* name) {
        HKEY k = nullptr;
        // A key that can't be opened gives a text starting with "open", while a missing value
        // starts with "query". The expected strings can thus tell which step failed: "open 2" is a
        // missing key, "query 2" a missing value in a key that exists.
        LONG r = RegOpenKeyExA(root, key, 0, KEY_READ, &k);
        if (r != ERROR_SUCCESS) return "open " + std::to_string(r);
        DWORD type = 0, size = 0;
        // With a null buffer the call just reports type and size. The second call then fills a
        // string of exactly that size.
        r = RegQueryValueExA(k, name, nullptr, &type, nullptr, &size);
        std::string data(size, '\0');
        if (r == ERROR_SUCCESS)
            r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Closed before the result is looked at, so that the error path gives the handle back too.
        RegCloseKey(k);
        if (r != ERROR_SUCCESS) return "query " + std::to_string(r);
        // The bytes are appended as stored, including a terminator if there is one. Text saved
        // with its zero therefore has to be compared with Z(...), and binary data with a string
        // built from an explicit length.
        return std::to_string(type) + ":" + data;
    }
};

TEST_F(Registry, StoresTypedValuesExactlyAndReadsThemBackAfterAReload) {
    // Bytes that a text format finds hard to carry: a zero, a byte above 0x7F, the quote and
    // backslash used in quoted text, and a line break.
    const BYTE blob[] = {0, 1, 0xFF, '"', '\\', '\n'};
    ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", nullptr, "/usr/lib/libx.so"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    // Stored without its terminator, and it must come back that way. The matching row has no Z(),
    // so a zero added by the registry would fail it.
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "NoZero", "C:\\Tools", false), ERROR_SUCCESS);
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "Say \"hi\"\\", "a \"quoted\" \\ text"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "Two lines", "one\ntwo"), ERROR_SUCCESS);
    // The single byte 0xE9 at the end is not valid UTF-8. It has to pass through the file
    // unchanged, as values are bytes and not checked text.
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "Latin-1", "caf\xE9"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "Software\\Spinvale", "Count", 0xDEADBEEF), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Spinvale", "Blob", REG_BINARY, blob, sizeof blob),
              ERROR_SUCCESS);
    // The literal holds a, zero, b, zero and the compiler's own final zero, which makes 5 bytes.
    // That last one is the empty string that ends a REG_MULTI_SZ list.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Spinvale", "Multi", REG_MULTI_SZ, "a\0b\0", 5),
              ERROR_SUCCESS);
    // A null pointer is accepted together with a length of zero, and the value exists afterwards:
    // it reads as "0:" and not as "query 2".
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Spinvale", "None", REG_NONE, nullptr, 0), ERROR_SUCCESS);

    // Rows with zero bytes inside give their length, because a string built from a literal alone
    // would stop at the first zero. The blob is 2 characters of prefix and 6 bytes, hence 8.
    // 0xDEADBEEF appears as EF BE AD DE, lowest byte first. The rows also fix that a null and an
    // empty name mean the same value, that keys and names match without regard to case, and that
    // the same path under another root is another key.
    struct Row {
        HKEY root;
        const char* key;
        const char* name;
        std::string expected;
    } rows[] = {
        {HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", nullptr, Z("1:/usr/lib/libx.so")},
        {HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", "", Z("1:/usr/lib/libx.so")},
        {HKEY_CLASSES_ROOT, "clsid\\{x}\\INPROCSERVER32", "threadingmodel", Z("1:Apartment")},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "NoZero", "1:C:\\Tools"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "Say \"hi\"\\", Z("1:a \"quoted\" \\ text")},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "Two lines", Z("1:one\ntwo")},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", "Latin-1", Z("1:caf\xE9")},
        {HKEY_CURRENT_USER, "Software\\Spinvale", "Count", "4:\xEF\xBE\xAD\xDE"},
        {HKEY_CURRENT_USER, "Software\\Spinvale", "Blob", std::string("3:\0\1\xFF\"\\\n", 8)},
        {HKEY_CURRENT_USER, "Software\\Spinvale", "Multi", std::string("7:a\0b\0", 7)},
        {HKEY_CURRENT_USER, "Software\\Spinvale", "None", "0:"},
        {HKEY_CURRENT_USER, "Software\\Spinvale", "Missing", "query 2"},
        {HKEY_CURRENT_USER, "Software\\Missing", "Count", "open 2"},
        {HKEY_LOCAL_MACHINE, "Software\\Spinvale", "Count", "open 2"},
    };
    // The first pass reads right after the writes and the second after Reread, so the second fails
    // if something was lost between memory and file.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& r : rows)
            EXPECT_EQ(Query(r.root, r.key, r.name), r.expected)
                << (pass ? "after a reload: " : "") << r.key << " " << (r.name ? r.name : "(default)");
        registry.Reread();
    }
}

TEST_F(Registry, WritesAHumanReadableFile) {
    // The child key is written before its parent and "Volume" before "Raw", yet the expected text
    // has both pairs the other way round. The order in the file is thus by name and does not
    // depend on the order of the calls.
    ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, "SPINVALE.Test.1\\CLSID", nullptr, "{X}"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, "SPINVALE.Test.1", nullptr, "Test \"one\""), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Software\\Spinvale", "Volume", 10), ERROR_SUCCESS);
    const BYTE two[] = {0xAB, 0x01};
    ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, "Software\\Spinvale", "Raw", REG_BINARY, two, 2), ERROR_SUCCESS);
    HKEY k = nullptr;
    // A key without values or subkeys must still get a heading, or it would vanish on the next
    // read. "Software" has no values either, but it gets no heading of its own because the paths
    // of its subkeys imply it.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(k);
    std::string text = registry.Text();
    // Drops the leading comment, which ends at the first blank line, so that its wording can
    // change without breaking the comparison.
    std::string body = text.substr(text.find("\n\n") + 2);
    EXPECT_EQ(body,
              "[HKEY_CLASSES_ROOT\\SPINVALE.Test.1]\n"
              "@=\"Test \\\"one\\\"\"\n"
              "\n"
              "[HKEY_CLASSES_ROOT\\SPINVALE.Test.1\\CLSID]\n"
              "@=\"{X}\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Empty]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Spinvale]\n"
              "\"Raw\"=hex:ab,01\n"
              "\"Volume\"=dword:0000000a\n"
              "\n");
    // A search backwards from position 0 can match nowhere but at the start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("; ", 0), 0u) << "the file starts with a comment that explains it";
}

TEST_F(Registry, WritesThroughATemporaryFileAndLeavesNoneBehind) {
    // Several saves in a row, so that temporary files left by any of them would show up in the
    // listing below.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "Software\\A", "V", static_cast<DWORD>(i)), ERROR_SUCCESS);
    struct stat before {};
    ::stat(registry.File().c_str(), &before);
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "Software\\A", "V", 99), ERROR_SUCCESS);
    struct stat after {};
    ::stat(registry.File().c_str(), &after);
    // The old file still exists while its replacement is written, so the two can't share an inode
    // number. An equal number would mean that the old file had been written over.
    EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced by a rename, not rewritten in place";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(registry.Dir())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"registry"});
}

// The registry is saved as every file of the platform is: through a link the file it names is
// replaced and the link kept, and a save removes what a killed save left.
TEST_F(Registry, ASaveKeepsALinkAndRemovesWhatAKilledSaveLeft) {
    const std::string real = (registry.Dir() / "real-registry").string();
    // Writing an empty text still creates the file, so the link has an existing target and the
    // registry starts out empty.
    std::ofstream(real) << "";
    const std::string link = (registry.Dir() / "linked").string();
    std::filesystem::create_symlink(real, link);
    ::setenv("COM_REGISTRY", link.c_str(), 1);
    // The crash is played out in a child process, since the writer has to die without running its
    // destructor and the test must go on afterwards.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A save that dies between its write and its rename.
        AtomicFileWriter out;
        // A failed setup leaves through _exit, which skips the exit handlers and buffers inherited
        // from the parent. SIGKILL can't be caught, so no cleanup runs and the half-written file
        // stays behind.
        if (FAILED(out.Open(link)) || FAILED(out.Write("half"))) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the intended death by signal from the child's exit with 1, which would mean that the
    // half-written file was not set up.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The three entries are the link, its target and the half-written file. The fixture's own file
    // is not among them because nothing has been saved to it yet.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(registry.Dir()), std::filesystem::directory_iterator()),
              3);
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "Software\\A", "V", 7), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::ifstream in(real);
    // Reads through the real path, which shows that the new content reached the link's target.
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).find("dword:00000007"),
              std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(registry.Dir())) names.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linked", "real-registry"}));
    // Points the registry back at the fixture's own file, as COM_REGISTRY still names the link.
    registry.Select();
}

TEST_F(Registry, ReadsChangesAnotherProcessMade) {
    ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, "A", nullptr, "mine"), ERROR_SUCCESS);
    // Stands in for the other process by changing the file behind the registry's back. There is no
    // Reread afterwards, so the next query has to notice the change itself. The text has no
    // leading comment and no blank lines between keys, which the reader must accept.
    registry.Write("[HKEY_CLASSES_ROOT\\A]\n@=\"theirs\"\n[HKEY_CLASSES_ROOT\\B]\n\"n\"=dword:00000001\n");
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "A", nullptr), Z("1:theirs"));
    // The length of 6 covers "4:" and the four bytes of the number 1, lowest first.
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "B", "n"), std::string("4:\1\0\0\0", 6));
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    // Saved before the fork, so both processes start from the same file and the same loaded state.
    // A process that saved just its own view would then drop the values of the other.
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "Software\\Race", "start", 0), ERROR_SUCCESS);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    auto writeMany = [](const char* prefix) {
        bool ok = true;
        for (int i = 0; i < 40; ++i) {
            std::string name = prefix + std::to_string(i);
            // The call stands to the left of &&, so it is made even after an earlier failure, and
            // one failure is enough to make the result false.
            ok = SetDword(HKEY_CURRENT_USER, "Software\\Race", name.c_str(), static_cast<DWORD>(i)) == ERROR_SUCCESS &&
                 ok;
        }
        return ok;
    };
    // The child reports through its exit status and leaves by _exit, so that it does not go on
    // with the rest of the test run.
    if (child == 0) ::_exit(writeMany("child") ? 0 : 1);
    // The parent writes before it waits for the child. Waiting first would run the two loops one
    // after the other and test nothing about simultaneous saves.
    EXPECT_TRUE(writeMany("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD count = 0;
    char name[64];
    for (;; ++count) {
        // Set again for each call, because the call replaces the buffer's size with the length of
        // the name it returned.
        DWORD size = sizeof name;
        if (RegEnumValueA(k, count, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
    RegCloseKey(k);
    // "start" plus 40 values from each of the two processes makes 81.
    EXPECT_EQ(count, 81u) << "every value of both processes is in the file";
}

TEST_F(Registry, BuffersAndHandlesFollowThePlatformsRules) {
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "K", "v", "12345"), ERROR_SUCCESS);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &k), ERROR_SUCCESS);
    BYTE buf[8];
    // A known filler makes it visible whether a failed call wrote into the buffer.
    std::memset(buf, 'z', sizeof buf);
    // The value takes 6 bytes, "12345" and its zero, so a size of 3 is too small. The call fails
    // but sets size to the 6 bytes needed, which lets a caller allocate and try again.
    DWORD size = 3, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buf[0], 'z') << "a buffer that is too small is left alone";
    // A buffer without a size is refused, since the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, &type, buf, nullptr), ERROR_INVALID_PARAMETER);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(RegSetValueExA(k, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED)
        << "the key was opened for reading";
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // The variable still holds the old handle, and nothing is opened in between that could be
    // given the same one. A closed handle must be recognised and not used.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // The predefined roots are not opened by the caller. Closing one succeeds and changes nothing,
    // as the calls below go on using it.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    // Opened with the right to read values alone, to show that each enumeration is checked against
    // its own right.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    char name[4];
    DWORD nameSize = sizeof name;
    // The buffer of 4 has room for the name and its zero. On return the size counts the name
    // without the zero, so "v" gives 1.
    EXPECT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "v");
    EXPECT_EQ(nameSize, 1u);
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED)
        << "enumerating keys needs its own right";
    RegCloseKey(k);

    HKEY created = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(created);
    // Differs from the first call in case alone, so it has to find the same key and say that it
    // was already there.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "k\\SUB", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // A key's name stands in a heading on a single line of the file, so a line break in it is
    // refused. In a value's data a line break is allowed.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "bad\nname", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);

    // RegDeleteKeyA removes a key without subkeys, so Sub has to go before K could. RegDeleteTreeA
    // below takes a whole branch at once.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "K"), ERROR_ACCESS_DENIED) << "K still has a subkey";
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "K\\Sub"), ERROR_SUCCESS);
    // The handle was opened before the key was deleted. It stays a handle that can be closed, but
    // a write through it reports the deletion and does not bring the key back.
    EXPECT_EQ(RegSetValueExA(created, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
    RegCloseKey(created);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "K\\Sub"), ERROR_FILE_NOT_FOUND);
    // One call creates A, B and C on the way to the value.
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "K\\A\\B\\C", "v", "deep"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "K\\A"), ERROR_SUCCESS);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "K\\A\\B\\C", "v"), "open 2");
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "K", "v"), Z("1:12345")) << "the tree's parent keeps its values";
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "K\\A"), ERROR_FILE_NOT_FOUND);
    // The value "v" lies in K and not in the root itself, so a lookup in the root must not find
    // it.
    EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumeratesInNameOrder) {
    // Names are added as beta, Alpha, gamma, an order that differs from the expected one. Values
    // in "Root" hold 2 and those in its subkeys hold 1, so a value taken from the wrong level
    // would be noticed.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        std::string key = std::string("Root\\") + name;
        ASSERT_EQ(SetDword(HKEY_CURRENT_USER, key.c_str(), name, 1), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "Root", name, 2), ERROR_SUCCESS);
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Root", 0, KEY_READ, &k), ERROR_SUCCESS);
    std::vector<std::string> keys, values;
    char name[32];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        LONG r = RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        // Running past the last index is the normal end of the loop. Any other error fails the
        // test, so a listing can't be cut short unnoticed.
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        keys.emplace_back(name, size);
    }
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name, type = 0, data = 0, dataSize = sizeof data;
        LONG r = RegEnumValueA(k, i, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(data, 2u);
        values.emplace_back(name, size);
    }
    // "Alpha" needs 5 characters and a zero, so 3 is too small. The call must say so and not
    // return a shortened name.
    DWORD small = 3;
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &small, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(values, keys);
}

TEST_F(Registry, ADamagedFileIsReportedAndItsReadablePartUsed) {
    std::string damaged =
        "[HKEY_CLASSES_ROOT\\Good]\n"
        "@=\"kept\"\n"
        "\"bad dword\"=dword:xyz\n"
        "\"unterminated\"=\"no end\n"
        "garbage \x01\x02\xFF\n"
        "[HKEY_NOWHERE\\Lost]\n"
        "\"lost\"=dword:00000001\n"
        "[HKEY_CLASSES_ROOT\\Good\\Later\n"
        "\"orphan\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\Also]\r\n"
        "\"n\"=hex(4):02,00,00,00\r\n"
        "\"odd\"=hex:0\n";
    registry.Write(damaged);
    // Set up before the first query, because the file is read and its damage reported when a query
    // needs it.
    DebugCapture debug;
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Good", nullptr), Z("1:kept"));
    // The form hex(4) gives the type as a number and the data as bytes, so it reads as a DWORD of
    // 2 although no dword: was written.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Also", "n"), std::string("4:\2\0\0\0", 6));
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Good", "bad dword"), "query 2");
    for (const char* line : {"line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9", "line 12"})
        EXPECT_TRUE(debug.Mentions(line)) << line;
    EXPECT_FALSE(debug.Mentions("line 2 ")) << "good lines are not reported";

    // The first change after the damage rewrites the file from the readable part, and the lines
    // that could not be read would be lost without the copy checked next.
    ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, "Good", "new", "value"), ERROR_SUCCESS);
    std::ifstream kept(registry.File().string() + ".damaged", std::ios::binary);
    std::string keptText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(keptText, damaged) << "the damaged text is kept before the first rewrite";

    // Takes the output over from the first capture, so it holds just what is reported from here
    // on.
    DebugCapture clean;
    registry.Reread();
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Good", "new"), Z("1:value"));
    EXPECT_TRUE(clean.Lines().empty()) << "the rewritten file reads without damage";
}

TEST_F(Registry, AFileOfNoiseReadsAsEmpty) {
    std::string noise;
    // Gives the same bytes on every run. The factor is odd, so each of the 256 byte values occurs
    // 16 times in 4096 steps, zeros, line breaks and brackets included. The first two bytes are 13
    // and 252.
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
    registry.Write(noise);
    DebugCapture debug;
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Anything", nullptr), "open 2");
    EXPECT_FALSE(debug.Lines().empty());
}

TEST_F(Registry, AnUnwritableRegistryRefusesChangesButStillReads) {
    // A path below a plain file can't be created, whatever rights the user has. Taking write
    // permission away would not stop a test run as root.
    std::string blocker = (registry.Dir() / "file").string();
    { std::ofstream(blocker) << "x"; }
    ::setenv("COM_REGISTRY", (blocker + "/registry").c_str(), 1);
    DebugCapture debug;
    HKEY k = nullptr;
    // A null subkey opens the root itself. A registry whose file does not exist can still be
    // opened for reading and is empty.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    // The refusal already comes at the open, so a caller learns of it before it tries a write.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, 0x2003F, &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, nullptr, "v", "x"), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, ThePathComesFromTheEnvironment) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because a later setenv may invalidate the pointer from getenv. After that xdg serves
    // just to tell whether the variable was set.
    std::string savedXdg = xdg ? xdg : "";
    ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Where", nullptr, "here"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(registry.File()));
    ::unsetenv("COM_REGISTRY");
    std::string config = (registry.Dir() / "config").string();
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // With COM_REGISTRY gone the path is built from XDG_CONFIG_HOME. The value saved under the old
    // path must not show through from memory.
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Where", nullptr), "open 2") << "another file, another registry";
    // The config folder does not exist yet, so the save has to create it and the folder below it.
    ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Where", nullptr, "there"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(config + "/spinvale/registry"));
    // A variable that was not set is removed again and not set to an empty text, which other code
    // could treat differently.
    if (xdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    registry.Select();
    // The first file still holds its own value, so the save made under the other path did not
    // reach it.
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Where", nullptr), Z("1:here"));
}

}  // namespace
