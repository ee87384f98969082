/*
 * Lists the section names of the ini file, then loads each into its own ReadSection, stopping at
 * the first error. loadAllSections has to store the path before it calls loadSectionNames, which
 * reads it from the member. Names are checked for repeats as the loop reaches them, so earlier
 * sections are already loaded by then.
 */
#include "deploygate/ini_section_reader.h"

#include <string>
#include <unordered_set>

#include "platform/win32/profile.h"

IniSectionReader::IniSectionReader() : section_names_(10) {}

bool IniSectionReader::loadSectionNames() {
    section_names_.RemoveAll();
    std::string list;
    uint32_t count = 0;
    const bool whole = deploygate::read_profile_list(
        [&](char* buffer, uint32_t size) { return GetPrivateProfileSectionNamesA(buffer, size, ini_path_); },
        list, count);
    if (!whole) return false;
    for (std::string_view name : deploygate::split_profile_list(list)) section_names_.AddTail(CString(name));
    return true;
}

CString IniSectionReader::loadAllSections(const CString& ini_path, std::vector<ReadSection>& sections) {
    ini_path_ = ini_path;
    if (!loadSectionNames()) return kInvalidIniFormat;
    // ReadSection declares copying but no move, so a growing vector would copy the loaded sections
    // deeply.
    sections.reserve(sections.size() + size_t(section_names_.GetCount()));
    std::unordered_set<std::string> seen;  // the names so far, in upper case
    for (POSITION p = section_names_.GetHeadPosition(); p;) {
        const CString& name = section_names_.GetNext(p);
        CString upper = name;
        // After "Tools", a section "TOOLS" finds its upper-case name taken.
        if (!seen.insert(upper.MakeUpper().str()).second) return kInvalidIniFormat;
        // Loaded in its place in the vector, and taken out again when it fails.
        CString error = sections.emplace_back().load(name, ini_path_);
        if (!error.IsEmpty()) {
            sections.pop_back();
            return error;
        }
    }
    return CString();
}
