#pragma once

#include <string>

// gzip coding of a body, as a server would send it; level as zlib counts it (1 fastest, -1 its
// default).
std::string Gzip(const std::string& plain, int level = 1);
