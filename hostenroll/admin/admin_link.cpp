// The link factory and the table of links in use by sessions.
#include "hostenroll/admin/admin_link.h"

#include <map>

std::unique_ptr<AdmLink> AdmNewTlsLink();  // admin_tls_link.cpp

namespace {

AdmLinkFactory g_factory = nullptr;
// Owns every registered link; a pointer from AdmFindLink is valid only until AdmReleaseLink erases
// its entry.
std::map<int32_t, std::unique_ptr<AdmLink>> g_links;
int32_t g_last_id = 0;

}  // namespace

void AdmSetLinkFactory(AdmLinkFactory factory) { g_factory = factory; }

std::unique_ptr<AdmLink> AdmNewLink() { return g_factory ? g_factory() : AdmNewTlsLink(); }

int32_t AdmRegisterLink(std::unique_ptr<AdmLink> link) {
    // After INT32_MAX the numbering starts over at 1, so 0 and negative ids never occur, and ids
    // still in use are skipped: with 1 and 2 taken, the next is 3.
    do g_last_id = g_last_id == INT32_MAX ? 1 : g_last_id + 1;
    while (g_links.count(g_last_id));
    g_links[g_last_id] = std::move(link);
    return g_last_id;
}

AdmLink* AdmFindLink(int32_t id) {
    auto it = g_links.find(id);
    return it == g_links.end() ? nullptr : it->second.get();
}

void AdmReleaseLink(int32_t id) {
    auto it = g_links.find(id);
    if (it == g_links.end()) return;
    it->second->close();
    g_links.erase(it);
}
