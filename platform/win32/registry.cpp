/*
 * Answers the Reg calls from hives reached through load_hive and update_hive. The exported A and W
 * functions turn names into UTF-16 and pass them to shared functions, where resolve turns the HKEY
 * into a hive, a path and access rights. Questions walk a shared read-only tree; changes run as a
 * callback on a tree that update_hive has read under its lock, and a flag tells it whether to
 * store the result. A handle holds a path and no pointer into a tree, so each question or change
 * walks the path again and may find the key gone.
 */
#include "platform/win32/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/text.h"

using win32::detail::Hive;
using win32::detail::RegKey;
using win32::detail::RegValue;

namespace {

// Both limits count UTF-16 units. This one applies to a single component of a path, not to the
// whole path.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

using KeyPath = std::vector<std::u16string>;

// What an HKEY names: a hive and the path of a key in it.
struct KeyHandle : win32::detail::HandleObject {
    Hive hive;
    KeyPath path;
    // The rights asked for at opening. load_key and change_key compare them with what a call
    // needs.
    REGSAM access;
    KeyHandle(Hive h, KeyPath p, REGSAM a) : hive(h), path(std::move(p)), access(a) {}
};

// Resolves an HKEY (predefined or opened) to its hive, path and access.
bool resolve(HKEY key, Hive& hive, KeyPath& path, REGSAM& access) {
    const uintptr_t n = reinterpret_cast<uintptr_t>(key);
    // Predefined keys carry full access and an empty path, which stands for the hive's root. An
    // opened key replaces both with its own below.
    access = KEY_ALL_ACCESS;
    path.clear();
    if (n == 0x80000002u) {
        hive = Hive::LocalMachine;
        return true;
    }
    if (n == 0x80000001u) {
        hive = Hive::CurrentUser;
        return true;
    }
    if (n == 0x80000000u) {  // the classes view of the local machine
        hive = Hive::LocalMachine;
        // The view is only a path prefix: a sub-key named .txt under this HKEY is
        // SOFTWARE\Classes\.txt in the local machine's hive.
        path = {u"SOFTWARE", u"Classes"};
        return true;
    }
    auto h = win32::detail::find_as<KeyHandle>(n);
    if (!h) return false;
    hive = h->hive;
    path = h->path;
    access = h->access;
    return true;
}

// Splits a sub-key path; a trailing backslash is allowed.
LSTATUS split_path(std::u16string_view sub_key, KeyPath& out) {
    out.clear();
    if (sub_key.empty()) return ERROR_SUCCESS;
    if (sub_key.back() == u'\\') sub_key.remove_suffix(1);
    size_t pos = 0;
    for (;;) {
        size_t sep = sub_key.find(u'\\', pos);
        std::u16string_view comp =
            sub_key.substr(pos, sep == std::u16string_view::npos ? std::u16string_view::npos : sep - pos);
        if (comp.empty()) return ERROR_BAD_PATHNAME;
        if (comp.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        out.emplace_back(comp);
        if (sep == std::u16string_view::npos) return ERROR_SUCCESS;
        pos = sep + 1;
    }
}

// Follows a path down from the root by find_sub_key, which ignores case. An empty path gives the
// root itself, and a missing name gives null. The template lets a shared const tree yield const
// keys and a tree being changed yield writable ones.
template <class Key>  // RegKey or const RegKey
Key* walk(Key& root, const KeyPath& path) {
    Key* k = &root;
    for (const auto& name : path) {
        k = k->find_sub_key(name);
        if (!k) return nullptr;
    }
    return k;
}

// The key behind an HKEY in the hive as it is now; `root` holds the hive while `found` is used.
LSTATUS load_key(HKEY key, REGSAM needed, std::shared_ptr<const RegKey>& root, const RegKey*& found) {
    Hive hive;
    KeyPath path;
    REGSAM access;
    if (!resolve(key, hive, path, access)) return ERROR_INVALID_HANDLE;
    // Every needed bit must be in the handle's rights, and this is settled before the hive is
    // read. A handle without the right gets ERROR_ACCESS_DENIED even when its key has been
    // deleted.
    if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
    DWORD rc = win32::detail::load_hive(hive, root);
    if (rc != ERROR_SUCCESS) return LSTATUS(rc);
    found = walk(*root, path);
    return found ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Runs a change on the key behind an HKEY inside the hive's locked change cycle.
template <class F>
LSTATUS change_key(HKEY key, REGSAM needed, F&& change) {
    Hive hive;
    KeyPath path;
    REGSAM access;
    if (!resolve(key, hive, path, access)) return ERROR_INVALID_HANDLE;
    if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
    // The path is walked inside the callback because the tree exists only there, read after the
    // lock was taken. An error from the change makes update_hive return without storing, and so
    // does success with `changed` left false.
    return LSTATUS(win32::detail::update_hive(hive, [&](RegKey& root, bool& changed) -> DWORD {
        RegKey* k = walk(root, path);
        if (!k) return ERROR_KEY_DELETED;
        return DWORD(change(*k, changed));
    }));
}

// The handle table shares ownership of the object until RegCloseKey removes it. Callers strip the
// KEY_WOW64 bits first, since they choose a view and are no rights; both views lead to the same
// tree.
HKEY new_key_handle(Hive hive, KeyPath path, REGSAM access) {
    auto obj = std::make_shared<KeyHandle>(hive, std::move(path), access);
    return reinterpret_cast<HKEY>(win32::detail::add_handle(std::move(obj)));
}

// String values travel in UTF-8 through the A forms and are kept in UTF-16.
bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Turns kept string data, low byte first, into UTF-8 and leaves other types as they are. The bytes
// 41 00 00 00 become A and a zero, two bytes in all. An odd last byte of string data is dropped,
// as it makes no whole unit.
std::vector<uint8_t> narrow_data(const RegValue& v) {
    if (!is_string_type(v.type)) return v.data;
    std::u16string units(v.data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(v.data[2 * i] | v.data[2 * i + 1] << 8);
    std::string s = win32::to_utf8(units);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The reverse of narrow_data. Terminators are converted like other characters and none is added: A
// with its zero, size 2, is kept as 41 00 00 00, but A alone, size 1, as 41 00. With size 0 the
// pointer may be null.
std::vector<uint8_t> wide_data(DWORD type, const BYTE* data, DWORD size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (!is_string_type(type)) return bytes;
    std::u16string units = win32::to_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> out(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        out[2 * i] = uint8_t(units[i]);
        out[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    return out;
}

// Copies value data out the way RegQueryValueEx does.
LSTATUS data_out(const std::vector<uint8_t>& bytes, LPBYTE data, LPDWORD data_size) {
    // No size pointer means the caller wants no data, perhaps just the type. query_value and
    // enum_value have already refused a buffer that comes without a size.
    if (!data_size) return ERROR_SUCCESS;
    const DWORD size = DWORD(bytes.size());
    if (data && *data_size < size) {
        *data_size = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector may hand out a null pointer, so memcpy is skipped for size 0.
    if (data && size) std::memcpy(data, bytes.data(), size);
    *data_size = size;
    return ERROR_SUCCESS;
}

// Copies a name out the way the enumerations do: the size counts the terminator on the way in.
template <class C>
LSTATUS name_out(std::basic_string_view<C> name, C* buf, LPDWORD size) {
    if (!buf || !size) return ERROR_INVALID_PARAMETER;
    // Equality fails too, because the terminator needs a place: a name of 3 characters needs a
    // size of 4 and reports 3 on success. When the buffer is too small, *size is left as it was,
    // unlike in data_out.
    if (*size <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(buf, name.data(), name.size() * sizeof(C));
    buf[name.size()] = 0;
    *size = DWORD(name.size());
    return ERROR_SUCCESS;
}

// ---- the calls, in UTF-16; the A forms convert and call these ---------------------------------

LSTATUS open_key(HKEY key, std::u16string_view sub_key, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Hive hive;
    KeyPath base, rel;
    REGSAM base_access;
    if (!resolve(key, hive, base, base_access)) return ERROR_INVALID_HANDLE;
    if (!sub_key.empty() && sub_key[0] == u'\\') return ERROR_BAD_PATHNAME;
    if (LSTATUS rc = split_path(sub_key, rel)) return rc;
    std::shared_ptr<const RegKey> root;
    if (DWORD rc = win32::detail::load_hive(hive, root)) return LSTATUS(rc);
    const RegKey* k = walk(*root, base);
    // A base path that is gone means the handle's own key was deleted. A name missing below it is
    // reported as ERROR_FILE_NOT_FOUND instead.
    if (!k) return ERROR_KEY_DELETED;
    KeyPath full = base;
    for (const auto& name : rel) {
        k = k->find_sub_key(name);
        if (!k) return ERROR_FILE_NOT_FOUND;
        // The handle takes the name as the hive spells it, not as the caller typed it.
        full.push_back(k->name);
    }
    *result = new_key_handle(hive, std::move(full), access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY));
    return ERROR_SUCCESS;
}

// Opens or creates a key, with any missing keys on the way to it. The raw pointer comes along with
// the view so that a null sub-key can be refused while an empty one, which names the base key
// itself, is accepted.
LSTATUS create_key(HKEY key, const void* sub_key_ptr, std::u16string_view sub_key, REGSAM access,
                   PHKEY result, LPDWORD disposition) {
    if (!result || !sub_key_ptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Hive hive;
    KeyPath base, rel;
    REGSAM base_access;
    if (!resolve(key, hive, base, base_access)) return ERROR_INVALID_HANDLE;
    if (!sub_key.empty() && sub_key[0] == u'\\') return ERROR_BAD_PATHNAME;
    if (LSTATUS rc = split_path(sub_key, rel)) return rc;
    // No key deeper than a hive holds is made: the hive could not be read back.
    if (base.size() + rel.size() > win32::detail::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    // A key that is there already is opened from the hive as questions see it, without the hive's
    // lock: only a key to create enters the change cycle.
    std::shared_ptr<const RegKey> kept;
    if (DWORD rc = win32::detail::load_hive(hive, kept)) return LSTATUS(rc);
    const RegKey* k = walk(*kept, base);
    if (!k) return ERROR_KEY_DELETED;
    KeyPath full = base;
    for (const auto& name : rel) {
        k = k->find_sub_key(name);
        // A null k after the loop marks that some name is missing; otherwise `full` is already the
        // complete path.
        if (!k) break;
        full.push_back(k->name);
    }
    bool any_created = false;
    if (!k) {
        // The names found so far are dropped, because the callback collects the whole path again
        // from the locked tree. For A\B with only A present, the loop above stops at B; below, A
        // reports created as false and B as true.
        full = base;
        DWORD rc = win32::detail::update_hive(hive, [&](RegKey& root, bool& changed) -> DWORD {
            // The hive may have changed between the reading above and the lock, so the base is
            // looked up again. If another process has made the whole path meanwhile, nothing
            // counts as created, the hive is not stored and the disposition is
            // REG_OPENED_EXISTING_KEY.
            RegKey* parent = walk(root, base);
            if (!parent) return ERROR_KEY_DELETED;
            for (const auto& name : rel) {
                bool created;
                // add_sub_key may shift the siblings in the list it inserts into, but `parent`
                // moves on to the key it returns, and later inserts happen only below that key.
                parent = &parent->add_sub_key(name, created);
                any_created |= created;
                full.push_back(parent->name);
            }
            changed = any_created;
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS) return LSTATUS(rc);
    }
    if (disposition) *disposition = any_created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new_key_handle(hive, std::move(full), access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY));
    return ERROR_SUCCESS;
}

LSTATUS query_value(HKEY key, std::u16string_view name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                    LPDWORD data_size, bool narrow) {
    if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegKey> root;
    const RegKey* k;
    // `root` must outlive k and v, which point into the tree it holds.
    if (LSTATUS rc = load_key(key, KEY_QUERY_VALUE, root, k)) return rc;
    const RegValue* v = k->find_value(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so a caller whose buffer is too small still learns the type.
    if (type) *type = v->type;
    return data_out(narrow ? narrow_data(*v) : v->data, data, data_size);
}

// Stores a value, converting string data first when it comes from the A form. A null pointer with
// size 0 is allowed and keeps an empty value.
LSTATUS set_value(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
                  bool narrow) {
    if (size && !data) return ERROR_INVALID_PARAMETER;
    if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> bytes = narrow ? wide_data(type, data, size)
                                        : std::vector<uint8_t>(data, data + size);
    return change_key(key, KEY_SET_VALUE, [&](RegKey& k, bool& changed) -> LSTATUS {
        // Moving the bytes makes this callback fit for a single run, which is enough because
        // update_hive calls it at most once. `changed` is set even when the same data is written
        // again, so the hive is stored each time.
        k.set_value(name, type, std::move(bytes));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS delete_value(HKEY key, std::u16string_view name) {
    // A value that is not there is answered from the hive as questions see it, without the lock.
    std::shared_ptr<const RegKey> kept;
    const RegKey* found;
    if (LSTATUS rc = load_key(key, KEY_SET_VALUE, kept, found)) return rc;
    if (!found->find_value(name)) return ERROR_FILE_NOT_FOUND;
    // Another process may remove the value after the check above, so the locked tree has the last
    // word: remove_value then returns false, and ERROR_FILE_NOT_FOUND ends the cycle without a
    // write.
    return change_key(key, KEY_SET_VALUE, [&](RegKey& k, bool& changed) -> LSTATUS {
        changed = k.remove_value(name);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

// The parent of the key at `full` when that key can be deleted. The first `own` names of the path
// are those of the handle's key (ERROR_KEY_DELETED when they are gone), the rest the sub-key named
// (ERROR_FILE_NOT_FOUND); a key with sub-keys of its own cannot go (ERROR_ACCESS_DENIED).
template <class Key>  // RegKey or const RegKey
LSTATUS find_deletable(Key& root, const KeyPath& full, size_t own, Key*& parent) {
    Key* k = &root;
    for (size_t i = 0; i < full.size(); ++i) {
        // After the loop `parent` is the key just above the last name. It stays unset for an empty
        // path, which delete_key refuses beforehand. With own 1 and the path SOFTWARE, A, a
        // missing SOFTWARE gives ERROR_KEY_DELETED and a missing A gives ERROR_FILE_NOT_FOUND.
        parent = k;
        k = k->find_sub_key(full[i]);
        if (!k) return i < own ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    return k->sub_keys.empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS delete_key(HKEY key, const void* sub_key_ptr, std::u16string_view sub_key) {
    if (!sub_key_ptr) return ERROR_INVALID_PARAMETER;
    if (!sub_key.empty() && sub_key[0] == u'\\') return ERROR_BAD_PATHNAME;
    KeyPath rel;
    if (LSTATUS rc = split_path(sub_key, rel)) return rc;
    Hive hive;
    KeyPath full;
    REGSAM access;
    if (!resolve(key, hive, full, access)) return ERROR_INVALID_HANDLE;
    // Remembered before the sub-key's names are added, so that find_deletable can tell the two
    // parts apart. An empty sub-key adds none, and the call then deletes the handle's own key.
    const size_t own = full.size();
    full.insert(full.end(), rel.begin(), rel.end());
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
    // A key that is not there, or that has sub-keys, is answered from the hive as questions see it,
    // without the lock.
    std::shared_ptr<const RegKey> kept;
    if (DWORD rc = win32::detail::load_hive(hive, kept)) return LSTATUS(rc);
    const RegKey* kept_parent = nullptr;
    if (LSTATUS rc = find_deletable(*kept, full, own, kept_parent)) return rc;
    return LSTATUS(win32::detail::update_hive(hive, [&](RegKey& root, bool& changed) -> DWORD {
        RegKey* parent = nullptr;
        // The checks run again under the lock, since the key may have gone or gained a sub-key in
        // the meantime.
        if (LSTATUS rc = find_deletable(root, full, own, parent)) return DWORD(rc);
        changed = parent->remove_sub_key(full.back());
        return ERROR_SUCCESS;
    }));
}

template <class C>
LSTATUS enum_key(HKEY key, DWORD index, C* name, LPDWORD name_size, LPDWORD reserved, C* key_class,
                 LPDWORD class_size, PFILETIME last_write) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegKey> root;
    const RegKey* k;
    if (LSTATUS rc = load_key(key, KEY_ENUMERATE_SUB_KEYS, root, k)) return rc;
    // The index refers to the hive as it is at this call. Deleting key 0 between two calls moves
    // key 1 to index 0, so a loop that deletes while counting upwards skips keys.
    if (index >= k->sub_keys.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& wide = k->sub_keys[index].name;
    LSTATUS rc;
    // A one-byte C marks the A form. The template argument is spelled out because it cannot be
    // deduced from a string; the temporary UTF-8 text lives until name_out returns.
    if constexpr (sizeof(C) == 1) rc = name_out<char>(win32::to_utf8(wide), name, name_size);
    else rc = name_out<char16_t>(wide, name, name_size);
    if (rc != ERROR_SUCCESS) return rc;
    if (key_class && class_size && *class_size > 0) {
        key_class[0] = 0;
        *class_size = 0;
    }
    // Neither classes nor write times are kept, so the class is given as empty and the time as
    // zero.
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

template <class C>
LSTATUS enum_value(HKEY key, DWORD index, C* name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
    if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegKey> root;
    const RegKey* k;
    if (LSTATUS rc = load_key(key, KEY_QUERY_VALUE, root, k)) return rc;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& v = k->values[index];
    LSTATUS rc;
    if constexpr (sizeof(C) == 1) rc = name_out<char>(win32::to_utf8(v.name), name, name_size);
    else rc = name_out<char16_t>(v.name, name, name_size);
    // The name is copied first. If the data buffer then proves too small, name, name size and type
    // have already been filled in.
    if (rc != ERROR_SUCCESS) return rc;
    if (type) *type = v.type;
    return data_out(sizeof(C) == 1 ? narrow_data(v) : v.data, data, data_size);
}

// Counts sub-keys and values and finds the longest of each in the caller's units. KEY_QUERY_VALUE
// is the right needed, for the sub-key figures as well.
template <class C>
LSTATUS query_info(HKEY key, C* key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                   LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                   LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security_size,
                   PFILETIME last_write) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegKey> root;
    const RegKey* k;
    if (LSTATUS rc = load_key(key, KEY_QUERY_VALUE, root, k)) return rc;
    // Lengths leave out the terminator: for a longest name of 8, a caller needs a buffer of 9 to
    // pass name_out. The A forms measure the converted text, where one UTF-16 unit can take up to
    // three bytes.
    auto length = [](const std::u16string& s) -> DWORD {
        return DWORD(sizeof(C) == 1 ? win32::to_utf8(s).size() : s.size());
    };
    DWORD max_key = 0, max_name = 0, max_data = 0;
    for (const RegKey& sub : k->sub_keys) max_key = std::max(max_key, length(sub.name));
    for (const RegValue& v : k->values) {
        max_name = std::max(max_name, length(v.name));
        max_data = std::max(max_data, DWORD(sizeof(C) == 1 ? narrow_data(v).size() : v.data.size()));
    }
    if (key_class && class_size && *class_size > 0) key_class[0] = 0;
    if (class_size) *class_size = 0;
    if (sub_keys) *sub_keys = DWORD(k->sub_keys.size());
    if (max_sub_key_len) *max_sub_key_len = max_key;
    if (max_class_len) *max_class_len = 0;
    if (values) *values = DWORD(k->values.size());
    if (max_value_name_len) *max_value_name_len = max_name;
    if (max_value_len) *max_value_len = max_data;
    if (security_size) *security_size = 0;
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

std::u16string wide(LPCSTR s) { return win32::to_utf16(win32::view(s)); }

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM access, PHKEY result) {
    return open_key(key, wide(sub_key), access, result);
}
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM access, PHKEY result) {
    return open_key(key, win32::view(sub_key), access, result);
}
// The unnamed arguments have no effect here or in the W form: a class is not kept, and a key asked
// for as volatile is stored like the others.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM access,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    return create_key(key, sub_key, wide(sub_key), access, result, disposition);
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM access,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    return create_key(key, sub_key, win32::view(sub_key), access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
    const uintptr_t n = reinterpret_cast<uintptr_t>(key);
    // Predefined keys are constants, not entries of the handle table, so closing one does nothing
    // and it stays usable.
    if (n >= 0x80000000u && n <= 0x80000003u) return ERROR_SUCCESS;
    // The lookup by type comes first, so that a number that is no registry key's handle is refused
    // before anything is removed.
    if (!win32::detail::find_as<KeyHandle>(n)) return ERROR_INVALID_HANDLE;
    win32::detail::remove_handle(n);
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key) {
    Hive hive;
    KeyPath path;
    REGSAM access;
    // Only the handle is checked; the key itself may have been deleted.
    return resolve(key, hive, path, access) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
    return query_value(key, wide(name), reserved, type, data, data_size, true);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
    return query_value(key, win32::view(name), reserved, type, data, data_size, false);
}
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    return set_value(key, wide(name), type, data, size, true);
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    return set_value(key, win32::view(name), type, data, size, false);
}
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return delete_value(key, wide(name)); }
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return delete_value(key, win32::view(name)); }
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) { return delete_key(key, sub_key, wide(sub_key)); }
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
    return delete_key(key, sub_key, win32::view(sub_key));
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPSTR key_class, LPDWORD class_size, PFILETIME last_write) {
    return enum_key<char>(key, index, name, name_size, reserved, key_class, class_size, last_write);
}
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPWSTR key_class, LPDWORD class_size, PFILETIME last_write) {
    return enum_key<char16_t>(key, index, name, name_size, reserved, key_class, class_size, last_write);
}
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
    return enum_value<char>(key, index, name, name_size, reserved, type, data, data_size);
}
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
    return enum_value<char16_t>(key, index, name, name_size, reserved, type, data, data_size);
}
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved,
                         LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                         LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                         LPDWORD security_size, PFILETIME last_write) {
    return query_info<char>(key, key_class, class_size, reserved, sub_keys, max_sub_key_len,
                            max_class_len, values, max_value_name_len, max_value_len,
                            security_size, last_write);
}
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size, LPDWORD reserved,
                         LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                         LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                         LPDWORD security_size, PFILETIME last_write) {
    return query_info<char16_t>(key, key_class, class_size, reserved, sub_keys, max_sub_key_len,
                                max_class_len, values, max_value_name_len, max_value_len,
                                security_size, last_write);
}
