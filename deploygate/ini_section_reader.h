// Reads deploygate.ini into one ReadSection per section, in file order.
#pragma once

#include <vector>

#include "deploygate/read_section.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

class IniSectionReader {
public:
    IniSectionReader();

    // Loads every section of the file into `sections` (appended in file order). The error text,
    // empty for success; on error the sections loaded before the failing one stay in the vector.
    // A section name that appears twice (in any case) is a format error: both would read the first
    // section of that name, so one step would run twice and the other never.
    CString loadAllSections(const CString& ini_path, std::vector<ReadSection>& sections);
    // Fills the list of section names; false when the list cannot be read whole.
    bool loadSectionNames();

    const CStringList& getSectionNames() const { return section_names_; }

private:
    CStringList section_names_;
    CString ini_path_;
};
