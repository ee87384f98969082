/*
 * Translates user principal names to NT4 account names out of directory.ini. DsBindW loads the
 * file into an object behind a handle, DsCrackNamesW looks names up in that copy, and
 * DsFreeNameResultW destroys the answer. An answer holds its own texts, so it stays valid after
 * DsUnBindW. Answers not yet freed sit in one table for the whole process, guarded by a mutex.
 */
#include "platform/win32/ntdsapi.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/ini_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

// A binding keeps the directory as it was read when it was made.
struct Binding : win32::detail::HandleObject {
    win32::IniFile directory;
};

// What DsCrackNamesW hands out: the items and the texts they point to, owned here until
// DsFreeNameResultW gives the result back.
struct ResultBlock {
    // Callers hold the address of this member, and its rItems points into `items`, so neither the
    // block nor `items` may move or grow once the result is out.
    DS_NAME_RESULTW result{};
    std::vector<DS_NAME_RESULT_ITEMW> items;
    // Each text has its own allocation because a short string keeps its characters inside the
    // string object; growing a plain vector of strings would move them and break the pointers
    // handed out.
    std::vector<std::unique_ptr<std::u16string>> texts;

    LPWSTR keep(std::u16string text) {
        texts.push_back(std::make_unique<std::u16string>(std::move(text)));
        return texts.back()->data();
    }
};

struct Results {
    std::mutex mu;
    // Keyed by the pointer the caller got, which is the one it gives back.
    std::map<PDS_NAME_RESULTW, std::unique_ptr<ResultBlock>> live;
};

Results& results() {
    // Not destroyed at exit, so calls made during shutdown still find the table.
    static Results* r = new Results;
    return *r;
}

std::string directory_file() { return win32::agent_root() + "/directory/directory.ini"; }

// The item for one name of the offered format.
void crack_one(const win32::IniFile& dir, DS_NAME_FORMAT offered, DS_NAME_FORMAT desired,
               std::u16string_view name, ResultBlock& block, DS_NAME_RESULT_ITEMW& item) {
    // This status stands when the name is not listed under [Names].
    item = {DS_NAME_ERROR_NOT_FOUND, nullptr, nullptr};
    if (offered != DS_USER_PRINCIPAL_NAME || desired != DS_NT4_ACCOUNT_NAME) {
        item.status = DS_NAME_ERROR_NO_MAPPING;
        return;
    }
    const size_t at = name.rfind(u'@');
    if (at == std::u16string_view::npos) {
        item.status = DS_NAME_ERROR_NO_SYNTACTICAL_MAPPING;
        return;
    }
    auto mapped = dir.get("Names", win32::to_utf8(name));
    if (!mapped) return;
    // "status:3" gives an item with status 3 and no texts; the number starts after the 7
    // characters of the prefix.
    if (mapped->rfind("status:", 0) == 0) {
        item.status = DWORD(std::strtoul(mapped->c_str() + 7, nullptr, 10));
        return;
    }
    item.status = DS_NAME_NO_ERROR;
    item.pDomain = block.keep(std::u16string(name.substr(at + 1)));
    item.pName = block.keep(win32::to_utf16(*mapped));
}

}  // namespace

DWORD DsBindW(LPCWSTR, LPCWSTR, HANDLE* binding) {
    if (!binding) return ERROR_INVALID_PARAMETER;
    *binding = nullptr;
    auto b = std::make_shared<Binding>();
    if (!b->directory.load(directory_file())) return RPC_S_SERVER_UNAVAILABLE;
    // A configured error drops the loaded object, and the caller's handle stays null.
    if (DWORD err = DWORD(b->directory.get_number("Service", "Bind", 0))) return err;
    *binding = win32::make_handle(win32::detail::add_handle(b));
    return ERROR_SUCCESS;
}

DWORD DsUnBindW(HANDLE* binding) {
    if (!binding || !win32::detail::find_as<Binding>(win32::handle_number(*binding))) return ERROR_INVALID_PARAMETER;
    win32::detail::remove_handle(win32::handle_number(*binding));
    *binding = nullptr;
    return ERROR_SUCCESS;
}

DWORD DsCrackNamesW(HANDLE binding, DWORD, DS_NAME_FORMAT offered, DS_NAME_FORMAT desired, DWORD count,
                    const LPCWSTR* names, PDS_NAME_RESULTW* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto b = win32::detail::find_as<Binding>(win32::handle_number(binding));
    if (!b || (count && !names)) return ERROR_INVALID_PARAMETER;
    if (DWORD err = DWORD(b->directory.get_number("Service", "Crack", 0))) return err;

    // A directory told to misbehave answers with another number of items than names asked for;
    // the extra items repeat the last name's answer.
    const long long items = b->directory.get_number("Service", "Items", count);
    // Bounds the configured count before it sizes the vector.
    if (items < 0 || items > 1024) return ERROR_INVALID_PARAMETER;
    auto block = std::make_unique<ResultBlock>();
    block->items.resize(size_t(items));
    for (size_t i = 0; i < block->items.size(); ++i) {
        // Without names there is no last name to repeat, and `names` may be null.
        if (count == 0) {
            block->items[i] = {DS_NAME_ERROR_RESOLVING, nullptr, nullptr};
            continue;
        }
        // With 2 names and Items = 4 the items answer names 0, 1, 1, 1.
        const LPCWSTR name = names[i < count ? i : count - 1];
        crack_one(b->directory, offered, desired, win32::view(name), *block, block->items[i]);
    }
    block->result.cItems = DWORD(block->items.size());
    block->result.rItems = block->items.empty() ? nullptr : block->items.data();
    PDS_NAME_RESULTW out = &block->result;
    Results& r = results();
    std::lock_guard lock(r.mu);
    // Moving the unique_ptr does not move the block, so `out` stays good as key and result.
    r.live.emplace(out, std::move(block));
    *result = out;
    return ERROR_SUCCESS;
}

void DsFreeNameResultW(PDS_NAME_RESULTW result) {
    if (!result) return;
    // Declared before the lock, so the block is destroyed after the mutex is released.
    std::unique_ptr<ResultBlock> block;
    Results& r = results();
    std::lock_guard lock(r.mu);
    auto it = r.live.find(result);
    // A pointer that is not in the table is ignored.
    if (it == r.live.end()) return;
    block = std::move(it->second);
    r.live.erase(it);
}
