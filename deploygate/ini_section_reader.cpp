#include "deploygate/ini_section_reader.h"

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
    for (const CString& name : deploygate::split_profile_list(list)) section_names_.AddTail(name);
    return true;
}

CString IniSectionReader::loadAllSections(const CString& ini_path, std::vector<ReadSection>& sections) {
    ini_path_ = ini_path;
    if (!loadSectionNames()) return kInvalidIniFormat;
    sections.reserve(sections.size() + size_t(section_names_.GetCount()));
    for (POSITION p = section_names_.GetHeadPosition(); p;) {
        POSITION at = p;
        const CString& name = section_names_.GetNext(p);
        for (POSITION q = section_names_.GetHeadPosition(); q != at;)
            if (section_names_.GetNext(q).CompareNoCase(name) == 0) return kInvalidIniFormat;
        ReadSection section;
        CString error = section.load(name, ini_path_);
        if (!error.IsEmpty()) return error;
        sections.push_back(section);
    }
    return CString();
}
