/*
 * Serves registry calls from an in-memory tree of keys and values that is loaded from, and saved
 * to, one text file. Each call that needs the tree takes the store's lock, turns its handle into a
 * root and a path, and looks the key up by that path. Readers first reload the tree if the file's
 * stamp has changed. Writers pass a lambda to Store::Change, which locks the folder, refreshes the
 * tree, applies the lambda and rewrites the whole file. Parser and formatter mirror each other, so
 * what one writes the other must be able to read.
 */
#include "platform/com/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/base/Debug.h"
#include "platform/base/RegularFile.h"
#include "platform/base/Text.h"

namespace {

// ---- The tree ------------------------------------------------------------------------------

struct NoCaseLess {
    // Folds only ASCII letters, so the order does not depend on the locale and "CLSID" and "clsid"
    // are one map entry. Enumeration indexes and the order of lines in the file both follow from
    // this order.
    bool operator()(const std::string& a, const std::string& b) const {
        std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
            char x = lower(a[i]), y = lower(b[i]);
            // The unsigned comparison places bytes from 0x80 up, as in UTF-8 text, after ASCII
            // whether or not char is signed.
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        // When one name is a prefix of the other the shorter sorts first: "ab" comes before "abc".
        return a.size() < b.size();
    }
};

// The data is kept as raw bytes whatever the type; a REG_SZ includes its zero byte when the writer
// supplied one.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key owns its subkeys, so erasing one entry frees the whole branch below it.
struct Key {
    std::map<std::string, std::unique_ptr<Key>, NoCaseLess> subkeys;
    std::map<std::string, Value, NoCaseLess> values;  // "" is the default value
};

constexpr int kRootCount = 3;
constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
// A root handle is this base plus an index into kRootNames: 0x80000002 gives index 2,
// HKEY_LOCAL_MACHINE. The order of the names must therefore match the handle values.
constexpr std::uintptr_t kRootHandleBase = 0x80000000u;

using Path = std::vector<std::string>;

// What a non-root HKEY points to. It holds a path instead of a Key pointer because a reload
// rebuilds the tree and would leave such a pointer dangling. A handle thus outlives its key: calls
// through it find nothing at the path until a key is made there again.
struct OpenKey {
    int root;
    Path path;
    REGSAM sam;
};

// Returns null as soon as one part is missing; an empty path gives the root itself. The pointer is
// good only until the tree is reloaded or the key erased.
Key* Find(Key& root, const Path& path) {
    Key* k = &root;
    for (const auto& name : path) {
        auto it = k->subkeys.find(name);
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

// Makes each missing key on the way, so creating a\b\c in an empty root adds three keys. Existing
// keys keep their contents and the spelling they were first given.
Key& Create(Key& root, const Path& path) {
    Key* k = &root;
    for (const auto& name : path) {
        auto& slot = k->subkeys[name];
        if (!slot) slot = std::make_unique<Key>();
        k = slot.get();
    }
    return *k;
}

// Control characters are refused because the file is read line by line: a newline inside a name
// would split its entry in two. The empty name passes, as it stands for the default value.
bool ValidName(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Splits "a\b\c"; empty parts (a doubled or trailing "\") are skipped.
bool SplitPath(const char* text, Path& out) {
    out.clear();
    // Null text gives the empty path, which callers treat as the key the handle already names.
    if (!text) return true;
    std::string_view s(text);
    while (!s.empty()) {
        std::size_t cut = s.find('\\');
        std::string_view part = s.substr(0, cut);
        if (!part.empty()) {
            if (!ValidName(part)) return false;
            out.emplace_back(part);
        }
        // For "a\b" the first pass cuts at 1 and leaves "b"; the second finds no backslash and
        // ends here, after adding "b".
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + 1);
    }
    return true;
}

// ---- The file's text -----------------------------------------------------------------------
//
//   ; comment
//   [HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32]
//   @="/path/libserver.so"              the default value, REG_SZ
//   "ThreadingModel"="Apartment"        REG_SZ (text plus its zero byte)
//   "Count"=dword:0000000a              REG_DWORD
//   "Blob"=hex:01,ff                    REG_BINARY
//   "Other"=hex(7):61,00,00             any other type, or a REG_SZ that is not plain text

bool IsPlainText(const std::vector<BYTE>& data) {
    // The quoted form leaves out the final zero byte and the parser adds it back, so only data
    // ending in zero can use it. The loop below also rejects an inner zero, which is under 0x20.
    if (data.empty() || data.back() != 0) return false;
    std::string text(data.begin(), data.end() - 1);
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return IsUtf8(text);
}

// Escapes only the quote and the backslash, the two characters ReadQuoted treats specially: C:\x
// is written as "C:\\x".
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Picks the most readable form that loses nothing. A REG_SZ without its zero byte, or a REG_DWORD
// that is not four bytes long, falls through to the hex(type) form, which can hold arbitrary
// bytes.
std::string FormatValue(const std::string& name, const Value& v) {
    std::string line = name.empty() ? "@" : Quote(name);
    line += '=';
    char buf[16];
    if (v.type == REG_SZ && IsPlainText(v.data)) {
        line += Quote(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // The bytes are stored low byte first, so 0a 00 00 00 becomes 10 and prints as
        // dword:0000000a. Shifting makes this independent of the machine's byte order.
        DWORD d = static_cast<DWORD>(v.data[0]) | static_cast<DWORD>(v.data[1]) << 8 |
                  static_cast<DWORD>(v.data[2]) << 16 | static_cast<DWORD>(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        line += buf;
    } else {
        if (v.type == REG_BINARY) {
            line += "hex:";
        } else {
            std::snprintf(buf, sizeof buf, "hex(%u):", v.type);
            line += buf;
        }
        // Empty data leaves nothing after the colon, and ParseValue reads that back as empty data.
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
            line += buf;
        }
    }
    return line;
}

// Writes the branch depth first. An empty leaf must get its own header line, since no other line
// would recreate it at the next load.
void FormatKey(const Key& key, const std::string& path, std::string& out) {
    // A key is written when it holds values or is a leaf; the others follow from their subkeys.
    if (!key.values.empty() || key.subkeys.empty()) {
        out += "[" + path + "]\n";
        for (const auto& [name, value] : key.values) out += FormatValue(name, value) + "\n";
        out += "\n";
    }
    for (const auto& [name, sub] : key.subkeys) FormatKey(*sub, path + "\\" + name, out);
}

std::string FormatRegistry(const Key (&roots)[kRootCount]) {
    std::string out =
        "; Spinvale registry. Each [key] lists its values: @ is the default value; \"text\" is REG_SZ,\n"
        "; dword:hex REG_DWORD, hex:bytes REG_BINARY, hex(type):bytes any other type.\n\n";
    // A wholly empty root is skipped here; FormatKey would take it for a leaf and write a header
    // for it.
    for (int r = 0; r < kRootCount; ++r)
        if (!roots[r].values.empty() || !roots[r].subkeys.empty()) FormatKey(roots[r], kRootNames[r], out);
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted string at `pos` (on the opening quote); leaves `pos` after the closing one.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& out) {
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        // A backslash makes the next character literal, whatever it is, so an escaped quote does
        // not end the string. There are no other escapes: \n reads as the letter n.
        if (c == '\\' && pos + 1 < line.size()) c = line[++pos];
        out.push_back(c);
    }
    return false;
}

// Parses one value line; an empty text is success, anything else says what is wrong.
std::string ParseValue(std::string_view line, std::string& name, Value& value) {
    std::size_t pos = 0;
    // The caller must not pass an empty line; ParseRegistry drops those before it gets here.
    if (line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
        return "a value line must start with @ or a quoted name";
    }
    if (pos >= line.size() || line[pos] != '=') return "'=' expected after the value's name";
    std::string_view data = line.substr(pos + 1);
    value = Value{};
    if (!data.empty() && data[0] == '"') {
        std::size_t p = 0;
        std::string text;
        // The closing quote must be the last character, so "abc"x is rejected as a whole and not
        // cut short.
        if (!ReadQuoted(data, p, text) || p != data.size()) return "bad quoted text";
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        // Restores the zero byte that FormatValue left out: "abc" becomes four bytes.
        value.data.push_back(0);
        return {};
    }
    if (data.substr(0, 6) == "dword:") {
        std::string_view digits = data.substr(6);
        if (digits.empty() || digits.size() > 8) return "dword: needs 1 to 8 hex digits";
        DWORD d = 0;
        for (char c : digits) {
            int h = HexDigit(c);
            if (h < 0) return "dword: needs hex digits";
            // Each digit moves the earlier ones up four bits: "1f" gives 1, then 16 + 15 = 31. At
            // most eight digits are let in, so none is shifted out.
            d = d << 4 | static_cast<DWORD>(h);
        }
        value.type = REG_DWORD;
        value.data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16),
                      static_cast<BYTE>(d >> 24)};
        return {};
    }
    std::string_view bytes;
    if (data.substr(0, 4) == "hex:") {
        value.type = REG_BINARY;
        bytes = data.substr(4);
    } else if (data.substr(0, 4) == "hex(") {
        std::size_t close = data.find("):");
        // The type starts at offset 4, so a close of 4 means no digits and one above 14 means more
        // than ten. In hex(7):61,00 close is 5, the type is 7 and the bytes start at offset 7.
        if (close == std::string_view::npos || close == 4 || close > 14) return "hex(type): expected";
        DWORD type = 0;
        for (char c : data.substr(4, close - 4)) {
            if (c < '0' || c > '9') return "hex(type): needs a decimal type";
            type = type * 10 + static_cast<DWORD>(c - '0');
        }
        value.type = type;
        bytes = data.substr(close + 2);
    } else {
        return "unknown value data";
    }
    // Each pass takes one byte and the comma after it, with spaces allowed around the digits. For
    // 01,ff it adds 1, then 255. A comma at the very end is accepted, because nothing is left for
    // another pass.
    while (!bytes.empty()) {
        while (!bytes.empty() && bytes[0] == ' ') bytes.remove_prefix(1);
        if (bytes.size() < 2) return "a byte needs two hex digits";
        int hi = HexDigit(bytes[0]), lo = HexDigit(bytes[1]);
        if (hi < 0 || lo < 0) return "a byte needs two hex digits";
        value.data.push_back(static_cast<BYTE>(hi << 4 | lo));
        bytes.remove_prefix(2);
        while (!bytes.empty() && bytes[0] == ' ') bytes.remove_prefix(1);
        if (!bytes.empty()) {
            if (bytes[0] != ',') return "bytes are separated by commas";
            bytes.remove_prefix(1);
        }
    }
    return {};
}

// Reads what can be read; each line that cannot be is reported and skipped. Returns the
// number of skipped lines.
int ParseRegistry(const std::string& text, const std::string& file, Key (&roots)[kRootCount]) {
    int skipped = 0;
    auto skip = [&](int lineNo, const std::string& why) {
        // The first ten damaged lines are reported one by one; the rest are only counted and
        // summed up at the end, so a badly damaged file does not flood the debug output.
        if (++skipped <= 10)
            OutputDebugString("registry: " + file + ": line " + std::to_string(lineNo) + " is damaged (" + why +
                              "); it is ignored");
    };
    Key* current = nullptr;
    int lineNo = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then moves past the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // Cleared before the line is checked, so that the values after a damaged key line are
            // skipped too and do not land in the key before it.
            current = nullptr;
            // A line holding just "[" also stops here, which keeps size() - 2 below from wrapping
            // around.
            if (line.back() != ']') {
                skip(lineNo, "a key line must end with ']'");
                continue;
            }
            std::string inner(line.substr(1, line.size() - 2));
            Path path;
            // For [HKEY_CLASSES_ROOT\CLSID] the cut is at 17: the text before it names the root
            // and the text after it is the path. Without a backslash the line names the root key
            // itself.
            std::size_t cut = inner.find('\\');
            std::string rootName = inner.substr(0, cut);
            int root = -1;
            for (int r = 0; r < kRootCount; ++r)
                if (EqualsNoCase(rootName, kRootNames[r])) root = r;
            if (root < 0) {
                skip(lineNo, "unknown root \"" + rootName + "\"");
                continue;
            }
            if (cut != std::string::npos) SplitPath(inner.c_str() + cut + 1, path);
            // Creates the key even if no values follow, which keeps empty keys. A key that appears
            // twice is merged into one.
            current = &Create(roots[root], path);
            continue;
        }
        if (!current) {
            skip(lineNo, "a value outside any key");
            continue;
        }
        std::string name;
        Value value;
        std::string why = ParseValue(line, name, value);
        if (!why.empty()) {
            skip(lineNo, why);
            continue;
        }
        // When a name is repeated within a key, the last line wins.
        current->values[name] = std::move(value);
    }
    if (skipped > 10)
        OutputDebugString("registry: " + file + ": " + std::to_string(skipped - 10) + " more damaged lines ignored");
    return skipped;
}

// ---- The file ------------------------------------------------------------------------------

std::string RegistryFile() {
    // COM_REGISTRY names the file outright; then come XDG_CONFIG_HOME, HOME and the user's passwd
    // entry. A variable that is set but empty counts as unset. The path is worked out at each use,
    // so a changed environment leads to a reload in Refresh.
    if (const char* p = std::getenv("COM_REGISTRY"); p && *p) return p;
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        config = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(getuid());
            home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
        }
        config = std::string(home) + "/.config";
    }
    return config + "/spinvale/registry";
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "."
// are their own parents, which is how the callers that climb know when to stop.
std::string ParentOf(const std::string& file) {
    std::size_t cut = file.rfind('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return file.substr(0, cut);
}

// Identifies one state of the file. Device and inode change when another file takes its place;
// size and times change when it is edited where it is.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& file) {
    struct stat st;
    Stamp s;
    // A file that cannot be examined gets the default stamp, so two looks at a missing file
    // compare equal and cause no reload.
    if (::stat(file.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    return s;
}

// Makes missing parents first, by recursion. An existing path that is not a folder is a failure.
bool MakeDirectories(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = ParentOf(dir);
    if (parent != dir && !MakeDirectories(parent)) return false;
    // Another process may make the folder between the check and this call, so EEXIST counts as
    // success.
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // One write may take only part of the text, so the loop goes on from where the last one
        // ended, and a call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Holds the advisory lock on the registry's folder for one read-modify-write, so that the
// processes sharing the file take turns.
class FolderLock {
  public:
    // The lock is on the folder because the registry file may not exist yet. The flock call waits
    // for other holders and is repeated when a signal interrupts it.
    explicit FolderLock(const std::string& dir) : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        // Closing the descriptor also releases the lock, as no copy of it is made here.
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd;
};

constexpr std::size_t kMaxFileSize = 64u << 20;

// Holds the tree, the stamp of the file it came from and the set of open handles. Callers hold
// Lock() around the use of the other methods. The mutex is not recursive, so code that holds it
// must not call a Reg function that locks it again.
class Store {
  public:
    // The registry lock: a leaf lock, held for the whole of each operation.
    std::mutex& Lock() { return m_lock; }

    // Brings the tree up to date with the file. Called with the lock held.
    void Refresh() {
        std::string file = RegistryFile();
        Stamp stamp = StampOf(file);
        // Costs one stat when nothing changed. The path is compared as well, because it can change
        // with the environment.
        if (m_loaded && file == m_file && stamp == m_stamp) return;
        Load(file, stamp);
    }

    // Load replaces what the roots hold, so Key pointers must be looked up again after Refresh and
    // inside a Change lambda.
    Key& Root(int r) { return m_roots[r]; }

    // True when a change could be written: the file (or the folder it would be made in) is writable.
    bool Writable() {
        std::string file = RegistryFile();
        if (::access(file.c_str(), F_OK) == 0)
            return ::access(file.c_str(), W_OK) == 0 && ::access(ParentOf(file).c_str(), W_OK) == 0;
        std::string dir = ParentOf(file);
        struct stat st;
        // If the file is missing, the nearest existing folder above it decides, since
        // MakeDirectories would have to start there. Errors other than a missing path end the
        // search.
        while (::stat(dir.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            std::string up = ParentOf(dir);
            if (up == dir) return false;
            dir = up;
        }
        return S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK) == 0;
    }

    // Runs `change` on the file's current content and writes the result. `change` returns the
    // result code and sets `changed` when there is something to write. Called with the lock held.
    LONG Change(const std::function<LONG(bool& changed)>& change) {
        std::string file = RegistryFile();
        std::string dir = ParentOf(file);
        if (!MakeDirectories(dir)) {
            OutputDebugString("registry: cannot make the folder " + dir + ": " + std::strerror(errno));
            return ERROR_ACCESS_DENIED;
        }
        // The order matters: the folder must exist before it can be locked, and the tree must be
        // refreshed under the lock, or a change made by another process in between would be
        // overwritten.
        FolderLock folderLock(dir);
        Refresh();
        bool changed = false;
        LONG result = change(changed);
        // Nothing is saved or reloaded here, so a lambda must return its error before it touches
        // the tree, and must set `changed` whenever it did touch it.
        if (result != ERROR_SUCCESS || !changed) return result;
        if (!Save(file)) {
            // The tree no longer matches the file: read the file again at the next call.
            m_loaded = false;
            return ERROR_CANTWRITE;
        }
        return ERROR_SUCCESS;
    }

    // The set keeps track of the new object, and RemoveHandle frees it. Existence and rights are
    // for the caller to check first.
    OpenKey* AddHandle(int root, Path path, REGSAM sam) {
        auto* k = new OpenKey{root, std::move(path), sam};
        m_handles.insert(k);
        return k;
    }
    bool RemoveHandle(OpenKey* k) {
        // The pointer is looked up by value and deleted only if it was in the set, so closing a
        // handle twice returns false and does not free it twice.
        if (!m_handles.erase(k)) return false;
        delete k;
        return true;
    }
    bool IsHandle(OpenKey* k) const { return m_handles.count(k) != 0; }

  private:
    void Load(const std::string& file, const Stamp& stamp) {
        for (auto& r : m_roots) r = Key{};
        m_file = file;
        // The stamp was taken before the file is read. If the file changes during the read, the
        // next Refresh sees a different stamp and loads it again.
        m_stamp = stamp;
        // Set even if reading fails below: the tree then stays empty until the file's stamp or
        // path changes.
        m_loaded = true;
        m_damagedText.clear();
        if (!stamp.exists) return;
        std::string text;
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            OutputDebugString("registry: cannot read " + file + ": " + std::strerror(errno) + "; it reads as empty");
            return;
        }
        char buf[65536];
        bool tooLarge = false;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            // Checked after each block, so memory use stays within the limit plus one 64 KiB
            // buffer.
            if (text.size() > kMaxFileSize) {
                tooLarge = true;
                break;
            }
        }
        ::close(fd);
        if (tooLarge) {
            OutputDebugString("registry: " + file +
                              " is larger than 64 MiB, so it is not a registry; it reads as empty");
            m_damagedText = std::move(text);
            return;
        }
        // One damaged line is enough to keep the whole text, because Save writes only what was
        // understood.
        if (ParseRegistry(text, file, m_roots) > 0) m_damagedText = std::move(text);
    }

    bool Save(const std::string& file) {
        if (!m_damagedText.empty()) {
            // The damaged text is kept once, before the first rewrite drops its unreadable lines.
            std::string copy = file + ".damaged";
            int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0 && WriteAll(fd, m_damagedText)) {
                OutputDebugString("registry: the damaged text of " + file + " is kept in " + copy);
            } else {
                OutputDebugString("registry: cannot keep the damaged text of " + file + " in " + copy);
            }
            if (fd >= 0) ::close(fd);
            m_damagedText.clear();
        }
        AtomicFileWriter out;
        HRESULT hr = out.Open(file);
        // Every save writes the complete tree, not just the key that changed.
        if (SUCCEEDED(hr)) hr = out.Write(FormatRegistry(m_roots));
        if (SUCCEEDED(hr)) hr = out.Commit();
        if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            OutputDebugString("registry: cannot write " + file + ": " + code);
            return false;
        }
        m_file = file;
        // Records the file just written, so the next Refresh does not read back our own change.
        m_stamp = StampOf(file);
        return true;
    }

    std::mutex m_lock;
    std::string m_file;
    Stamp m_stamp;
    bool m_loaded = false;
    Key m_roots[kRootCount];
    std::string m_damagedText;  // the text of a damaged file, until it is kept aside
    std::unordered_set<OpenKey*> m_handles;
};

// Never destroyed, so a static destructor elsewhere may still use the registry at exit.
Store& TheStore() {
    static Store* const store = new Store;
    return *store;
}

// ---- Handles -------------------------------------------------------------------------------

constexpr REGSAM kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* delete */ |
                                 0x00040000 /* write DAC */ | 0x00080000 /* write owner */;

// A copy of what a handle stands for, so callers deal with root handles and opened keys in the
// same way.
struct Resolved {
    int root;
    Path path;
    REGSAM sam;
};

// Called with the lock held.
LONG Resolve(HKEY key, Resolved& out) {
    auto value = reinterpret_cast<std::uintptr_t>(key);
    // Root handles are numbers, not pointers, and must be recognised before the value is treated
    // as an OpenKey. They carry full rights and an empty path.
    if (value >= kRootHandleBase && value < kRootHandleBase + kRootCount) {
        out = Resolved{static_cast<int>(value - kRootHandleBase), {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto* open = reinterpret_cast<OpenKey*>(key);
    // The set is asked before the pointer is followed, so a closed or made-up handle gives an
    // error instead of a read through a bad pointer.
    if (!key || !TheStore().IsHandle(open)) return ERROR_INVALID_HANDLE;
    out = Resolved{open->root, open->path, open->sam};
    return ERROR_SUCCESS;
}

Path Join(const Path& base, const Path& rest) {
    Path p = base;
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// A null name and an empty one both mean the default value, stored under "".
std::string ValueName(LPCSTR name) { return name ? name : ""; }

// Without a buffer it only reports the size. With one that is too small it copies nothing and
// reports the size needed: five bytes of data and *size 4 give ERROR_MORE_DATA with *size 5.
LONG CopyOut(const std::vector<BYTE>& data, BYTE* buffer, DWORD* size) {
    if (buffer && !size) return ERROR_INVALID_PARAMETER;
    DWORD needed = static_cast<DWORD>(data.size());
    if (buffer) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed) std::memcpy(buffer, data.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

// On entry the size counts the closing zero, on return it does not: "CLSID" needs 6 and comes back
// as 5. If the buffer is too small, *size stays as it was.
LONG CopyName(const std::string& name, LPSTR buffer, DWORD* size) {
    if (!buffer || !size) return ERROR_INVALID_PARAMETER;
    if (*size < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM sam, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Store& store = TheStore();
    // Held to the end of the call, so the checks and the new handle refer to the same state of the
    // tree.
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved base;
    if (LONG r = Resolve(key, base); r != ERROR_SUCCESS) return r;
    Path rest;
    if (!SplitPath(subKey, rest)) return ERROR_INVALID_PARAMETER;
    store.Refresh();
    // Told apart from a missing subkey: here the key behind the handle itself is gone, below only
    // the requested one is not found.
    if (!Find(store.Root(base.root), base.path)) return ERROR_KEY_DELETED;
    Path path = Join(base.path, rest);
    if (!Find(store.Root(base.root), path)) return ERROR_FILE_NOT_FOUND;
    // A request for any change right is refused at once when the file cannot be written, so the
    // caller learns it at opening and not at the first write.
    if ((sam & kChangeRights) && !store.Writable()) return ERROR_ACCESS_DENIED;
    *result = reinterpret_cast<HKEY>(store.AddHandle(base.root, std::move(path), sam));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM sam, void*, PHKEY result,
                     DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved base;
    if (LONG r = Resolve(key, base); r != ERROR_SUCCESS) return r;
    Path rest;
    if (!SplitPath(subKey, rest)) return ERROR_INVALID_PARAMETER;
    Path path = Join(base.path, rest);
    store.Refresh();
    if (!Find(store.Root(base.root), base.path)) return ERROR_KEY_DELETED;
    bool created = false;
    // An existing key is opened without taking the folder lock or writing the file.
    if (!Find(store.Root(base.root), path)) {
        // Creating needs the right on the parent handle; `sam` only sets the rights of the handle
        // being returned.
        if (!(base.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        if (!store.Writable()) return ERROR_ACCESS_DENIED;
        LONG r = store.Change([&](bool& changed) {
            Key& root = store.Root(base.root);
            // Change may have reloaded the tree, so both lookups are repeated. If another process
            // has made the key meanwhile, `created` stays false and the caller is told it was
            // opened.
            if (!Find(root, base.path)) return ERROR_KEY_DELETED;
            if (!Find(root, path)) {
                Create(root, path);
                changed = created = true;
            }
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) return r;
    } else if ((sam & kChangeRights) && !store.Writable()) {
        return ERROR_ACCESS_DENIED;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = reinterpret_cast<HKEY>(store.AddHandle(base.root, std::move(path), sam));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    auto value = reinterpret_cast<std::uintptr_t>(key);
    // Root handles were never allocated, so closing one succeeds and does nothing.
    if (value >= kRootHandleBase && value < kRootHandleBase + kRootCount) return ERROR_SUCCESS;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    return store.RemoveHandle(reinterpret_cast<OpenKey*>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    std::string name = ValueName(valueName);
    if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    if (!(k.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // Copied before the change runs. Null data with size 0 gives an empty value.
    Value value{type, std::vector<BYTE>(data, data + size)};
    return store.Change([&](bool& changed) {
        Key* target = Find(store.Root(k.root), k.path);
        if (!target) return ERROR_KEY_DELETED;
        auto it = target->values.find(name);
        // Storing the same type and bytes again succeeds without rewriting the file, which also
        // spares other processes a reload.
        if (it != target->values.end() && it->second.type == value.type && it->second.data == value.data)
            return ERROR_SUCCESS;
        // Replacing a value keeps the name's first spelling: setting "count" over "Count" changes
        // the data but leaves "Count" in the file.
        target->values[name] = value;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Takes no lock itself, because the calls it makes each lock the store. Another thread may
// therefore delete the key between the two steps, and the second then returns ERROR_KEY_DELETED. A
// key created by the first step stays even if setting the value fails.
LONG RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD size) {
    HKEY target = nullptr;
    LONG r =
        RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &target, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(target, valueName, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(target);
    return r;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    if (!(k.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    store.Refresh();
    Key* target = Find(store.Root(k.root), k.path);
    if (!target) return ERROR_KEY_DELETED;
    auto it = target->values.find(ValueName(valueName));
    // Also the answer for a default value that was never set; a key does not get an empty one by
    // itself.
    if (it == target->values.end()) return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so the caller learns the type even when the buffer is too
    // small.
    if (type) *type = it->second.type;
    return CopyOut(it->second.data, data, size);
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    if (!(k.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::string name = ValueName(valueName);
    // No Refresh is needed before this, since Change does it under the folder lock.
    return store.Change([&](bool& changed) {
        Key* target = Find(store.Root(k.root), k.path);
        if (!target) return ERROR_KEY_DELETED;
        if (!target->values.erase(name)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    Path rest;
    if (!SplitPath(subKey, rest)) return ERROR_INVALID_PARAMETER;
    Path path = Join(k.path, rest);
    // An empty path is a root, which has no parent to be erased from. With an opened key, an empty
    // subKey names that key itself.
    if (path.empty()) return ERROR_ACCESS_DENIED;
    return store.Change([&](bool& changed) {
        Path parentPath(path.begin(), path.end() - 1);
        // The lookup stops at the parent, because erasing has to be done in the map that owns the
        // key.
        Key* parent = Find(store.Root(k.root), parentPath);
        if (!parent) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        auto it = parent->subkeys.find(path.back());
        if (it == parent->subkeys.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // Only a key without subkeys is removed, along with its values; RegDeleteTreeA takes a
        // whole branch.
        if (!it->second->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    Path rest;
    if (!SplitPath(subKey, rest)) return ERROR_INVALID_PARAMETER;
    Path path = Join(k.path, rest);
    return store.Change([&](bool& changed) {
        Key& root = store.Root(k.root);
        // Without a subkey the key is emptied but stays in place, so this form works on a root too
        // and the handle remains usable.
        if (rest.empty()) {
            Key* target = Find(root, path);
            if (!target) return ERROR_KEY_DELETED;
            // Worked out before the clearing, so emptying a key that is already empty writes
            // nothing.
            changed = !target->values.empty() || !target->subkeys.empty();
            target->values.clear();
            target->subkeys.clear();
            return ERROR_SUCCESS;
        }
        Key* parent = Find(root, Path(path.begin(), path.end() - 1));
        // Erasing the one entry frees the whole branch, since each key owns its subkeys.
        if (!parent || !parent->subkeys.erase(path.back())) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR, DWORD*, void*) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    if (!(k.sam & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    store.Refresh();
    Key* target = Find(store.Root(k.root), k.path);
    if (!target) return ERROR_KEY_DELETED;
    if (index >= target->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    // Indexes count in name order and are not tied to a key. After deleting the subkey at index 0
    // the next one moves to 0, so a loop that deletes as it goes must ask for 0 again.
    auto it = std::next(target->subkeys.begin(), index);
    return CopyName(it->first, name, nameSize);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Lock());
    Resolved k;
    if (LONG r = Resolve(key, k); r != ERROR_SUCCESS) return r;
    if (!(k.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    store.Refresh();
    Key* target = Find(store.Root(k.root), k.path);
    if (!target) return ERROR_KEY_DELETED;
    if (index >= target->values.size()) return ERROR_NO_MORE_ITEMS;
    auto it = std::next(target->values.begin(), index);
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    // Checked before the name is copied, so a data buffer that is too small leaves the name buffer
    // untouched and the caller can retry the same index.
    if (data && *dataSize < it->second.data.size()) {
        *dataSize = static_cast<DWORD>(it->second.data.size());
        return ERROR_MORE_DATA;
    }
    // A name that does not fit ends the call before the type or data is written.
    if (LONG r = CopyName(it->first, name, nameSize); r != ERROR_SUCCESS) return r;
    if (type) *type = it->second.type;
    return CopyOut(it->second.data, data, dataSize);
}
