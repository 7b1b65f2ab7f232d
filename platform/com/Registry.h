#pragma once
// The registry: a hierarchy of keys holding typed values under three roots, kept in a text
// file. The file is the environment variable COM_REGISTRY when set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/spinvale/registry. Every change rewrites the file
// atomically (temporary file, then rename) under an advisory lock, so two processes (a host and
// the registration runner) never lose each other's changes; every call re-reads the file when it
// changed on disk. A damaged file is reported through the debug output and its readable part is
// used; before such a file is first rewritten, its text is kept beside it as "<file>.damaged".
//
// All functions may be called from any thread; each takes the registry lock (a leaf lock: it is
// held only around the table and file work and nothing else is called under it).
// Results are the platform's error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND ...), not HRESULTs.
// Key names compare without regard to ASCII case and are separated by "\".
#include <cstdint>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// The predefined roots; always open, closing them does nothing.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;

// Access rights of an open key.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens `subKey` (null or "" opens `key` again) with the rights `sam`. Asking for a right that
// changes the registry (set, create, delete) fails with ERROR_ACCESS_DENIED when the registry
// file cannot be written.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result);
// Opens `subKey`, creating it and any missing key on its path. `disposition` (may be null)
// tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. `keyClass` and `security` are ignored.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM sam, void* security,
                     PHKEY result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// Stores `size` bytes of `data` exactly as given (a REG_SZ value should include its zero byte).
// A null or empty `valueName` names the key's default value.
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Creates `subKey` when needed (null: `key` itself) and sets one value in it.
LONG RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD size);
// Reads a value: `type` and `data` may be null; `size` holds the buffer's size in bytes and
// comes back as the value's size. A buffer that is too small gives ERROR_MORE_DATA (with the
// size needed) and is left untouched. A missing value gives ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);

// Deletes `subKey`, which must have no subkeys of its own (else ERROR_ACCESS_DENIED).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes `subKey` with everything below it; a null `subKey` empties `key` (its values and subkeys).
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);

// Enumerates subkeys and values in name order. `nameSize` is in characters: the buffer's size
// on entry (room for the zero included), the name's length without it on return.
// ERROR_NO_MORE_ITEMS past the end. `keyClass`, `classSize` and `lastWrite` are ignored.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved, LPSTR keyClass,
                   DWORD* classSize, void* lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataSize);
