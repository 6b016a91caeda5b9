#pragma once
#include "pluginos/pluginos.h"

namespace pluginos {

// The Finder information attributes of a file or folder (finderinfo.cpp).
OSErr ReadFinderAttributes(const std::string &path, FinderInfo *info);
OSErr WriteFinderAttributes(const std::string &path, const FinderInfo &info);

} // namespace pluginos
