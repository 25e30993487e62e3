// qxtool's page commands on multi-page TIFF files, and the name of a format
// code for info. Pages are counted from 0, as --page counts them.
#pragma once

#include <string>

// The page count alone; `named`: "FILE: N"; `json`: {"file": F, "pages": N}.
int QXToolPages(const std::string& file, bool named = false, bool json = false);
int QXToolDeletePage(const std::string& file, const std::string& page);
int QXToolInsertPage(const std::string& file, const std::string& image, const std::string& page);
// "TIFF Image (code 1)", or "unknown" for 0: what detection makes of the file.
std::string QXToolFormatName(const std::string& file);
