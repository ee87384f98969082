// The domains drivegate knows of - the workstation's domain, the computer itself and the trusted
// domains, or the network's containers - and the search for the user's domain among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Names in ANSI, as the low byte of each UTF-16 unit of the system's answer.
using DomainList = std::vector<std::string>;

inline constexpr size_t kMaxDomains = 64;

// Fills `list` with up to `max` names (see domain_list.cpp for the sources): 1, or 0 when the
// enumeration of the network failed (the names found before stay in the list).
int GetDomains(DomainList& list, size_t max);

// The index of the entry that stands for `domain`: one that equals it, or is the first part of it
// before a '.' (ignoring case); failing that, for a dotted domain, one that equals its labels joined
// by '-'. -1 when none does.
int FindDomainIndex(const DomainList& list, std::string_view domain);
