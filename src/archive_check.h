// What an archive must hold before the data files that went into it are
// deleted: pure helpers on the text of the archiver's listing.
#pragma once

#include <string>
#include <vector>

// The entry names of a listing ("bsdtar tf"), one a line, CR LF or LF.
std::vector<std::string> ListingEntries(const std::string& output);

// The names of listed that entries lack, in listed's order.
std::vector<std::string> MissingFromArchive(const std::vector<std::string>& listed,
                                            const std::vector<std::string>& entries);
